# tandrel-portal: the organisation's own program (keys, signing, the three
# calls devices make, its SQLite store). It uses the core, JSON and crypto
# layers and the managed configuration reader; nothing depends on it.
pkg_check_modules(httplib REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
tandrel_layer(portal "src/portal/front;src/portal/store;src/portal/service;src/portal/admin"
  PUBLIC_DEPS tandrel_managed tandrel_json tandrel_crypto SQLite::SQLite3
  PRIVATE_DEPS tandrel_http_head PkgConfig::httplib OpenSSL::SSL OpenSSL::Crypto)
add_executable(tandrel-portal src/portal/admin/main.cpp)
target_link_libraries(tandrel-portal PRIVATE tandrel_portal)

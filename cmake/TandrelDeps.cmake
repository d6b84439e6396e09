# Libraries from Debian packages (scripts/install-deps installs them).
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
if(NOT TANDREL_FUZZ)
  find_package(GTest REQUIRED)
endif()

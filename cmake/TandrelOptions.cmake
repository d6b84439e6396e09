# Rebuilds in several checkouts share one compiler cache when ccache is
# installed; without it nothing changes.
find_program(TANDREL_CCACHE ccache)
if(TANDREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${TANDREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TANDREL_CCACHE})
endif()

# Compiler settings shared by every target of ours.
add_library(tandrel_options INTERFACE)
target_compile_options(tandrel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Werror
  # g++ 12 reports std::string copies as overlapping at -O2 (a known false
  # positive of its optimiser), so this one warning stays off.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
target_include_directories(tandrel_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(TANDREL_SANITIZE AND TANDREL_TSAN)
  message(FATAL_ERROR "TANDREL_SANITIZE and TANDREL_TSAN cannot be combined")
endif()
if(TANDREL_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
if(TANDREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Origin of the public favicon service asked for the icons of desktop
# shortcuts that have none of their own (the page builds its previews from it too).
set(TANDREL_FAVICON_BASE "https://icons.duckduckgo.com" CACHE STRING
    "Origin (https://host) of the favicon service for desktop shortcut icons")
# Host names of the user's shortcuts go to this service: never in the clear,
# and never with a path or user info that would change what is asked.
if(NOT TANDREL_FAVICON_BASE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR
    "TANDREL_FAVICON_BASE must be an HTTPS origin (https://host[:port]), got '${TANDREL_FAVICON_BASE}'")
endif()
target_compile_definitions(tandrel_options INTERFACE
  TANDREL_FAVICON_BASE="${TANDREL_FAVICON_BASE}")

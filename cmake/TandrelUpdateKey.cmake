# tandrel_check_update_key(KEY): stops with an error unless KEY is a
# well-formed minisign Ed25519 public key as the updater expects.
# Also runs as a script (tests): cmake -DKEY=... -P TandrelUpdateKey.cmake

include(${CMAKE_CURRENT_LIST_DIR}/TandrelBase64.cmake)

# A key is the Base64 of a two-line minisign public key text: a comment line,
# then the Base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key.
# A malformed key stops the configure step: a build must never ship with a
# key nothing can verify against (which would fail open in a careless check).
function(tandrel_check_update_key key)
  # Usually 152 characters; the minisign tool writes the key id in the
  # comment without leading zeros, so a key whose id starts with a zero byte
  # (one in 256) gives a few characters fewer.
  string(LENGTH "${key}" _len)
  if(_len EQUAL 0 OR _len GREATER 152)
    message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY must be at most 152 characters of Base64, got ${_len}")
  endif()
  tandrel_base64_decode("${key}" _bytes _ok)
  if(NOT _ok)
    message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY is not valid standard Base64")
  endif()
  set(_text "")
  foreach(_b IN LISTS _bytes)
    if(_b EQUAL 10)
      string(APPEND _text "\n")
    elseif(_b LESS 32 OR _b GREATER 126 OR _b EQUAL 59 OR _b EQUAL 92)
      message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY does not wrap a minisign public key text")
    else()
      string(ASCII ${_b} _c)
      string(APPEND _text "${_c}")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  list(LENGTH _lines _count)
  if(NOT _count EQUAL 2)
    message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY must wrap exactly two lines, got ${_count}")
  endif()
  list(GET _lines 0 _comment)
  list(GET _lines 1 _body)
  if(NOT _comment MATCHES "^untrusted comment: ")
    message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY: the first line must be an untrusted comment")
  endif()
  tandrel_base64_decode("${_body}" _key _ok)
  list(LENGTH _key _klen)
  if(NOT _ok OR NOT _klen EQUAL 42)
    message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY: the key line must be the Base64 of 42 bytes")
  endif()
  list(GET _key 0 _a)
  list(GET _key 1 _b)
  if(NOT _a EQUAL 69 OR NOT _b EQUAL 100)
    message(FATAL_ERROR "TANDREL_UPDATE_PUBKEY: the key is not an Ed25519 (\"Ed\") minisign key")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tandrel_check_update_key("${KEY}")
endif()

# How the voro program is linked. Every command a user types, every hook an
# agent runs and every terminal holder is a fresh start of this program, so
# what the dynamic loader does before main() is paid on each of them:
#
# - no exported symbols: a table of every function made each start's symbol
#   lookups slower; crash reports name functions from the file's own symbol
#   table instead (core/crash.cpp);
# - not position-independent: the program's own pointers (vtables, tables of
#   texts, the command tree's handlers) need no relocation at start, so their
#   pages stay shared and clean in every process, holders included;
# - the C++ runtime, ICU, OpenSSL's libcrypto and yaml-cpp linked in: no loading,
#   relocating and symbol binding of those libraries at start (ICU's data is
#   only mapped, and only read where a command uses it). The shared libcrypto
#   alone cost every start about 3 ms and every holder about 600 KiB of
#   private pages, its relocated tables;
# - unused sections dropped and the loader's tables optimised.
#
# Measured on `voro --version` under load: 301 page faults and 12.6 ms before,
# 184 page faults and 7.7 ms after (tmux -V: 132 and 7.7 ms).
# The linking alone, for a program that brings its own few sources instead
# of the libraries.
function(voro_program_options target)
  # The sanitizers replace the allocator and the C++ runtime's entry points
  # from their own shared library: a sanitized build keeps the usual linking.
  if(VORO_SANITIZE OR VORO_TSAN)
    return()
  endif()
  target_link_options(${target} PRIVATE -no-pie -static-libstdc++ -static-libgcc -Wl,-O1 -Wl,--as-needed
                      -Wl,--gc-sections -Wl,--hash-style=gnu)
endfunction()

function(voro_program_link target)
  voro_program_options(${target})
  if(VORO_SANITIZE OR VORO_TSAN)
    return()
  endif()
  find_library(VORO_ICUI18N_STATIC NAMES libicui18n.a)
  find_library(VORO_ICUUC_STATIC NAMES libicuuc.a)
  find_library(VORO_ICUDATA_STATIC NAMES libicudata.a)
  if(VORO_ICUI18N_STATIC AND VORO_ICUUC_STATIC AND VORO_ICUDATA_STATIC)
    # After the program's own libraries (core last of them), so that these
    # resolve every ICU reference and the shared ICU is left unused (dropped
    # by --as-needed).
    target_link_libraries(${target} PRIVATE core ${VORO_ICUI18N_STATIC} ${VORO_ICUUC_STATIC} ${VORO_ICUDATA_STATIC}
                          ${CMAKE_DL_LIBS})
  endif()
  # yaml-cpp reads the frontmatter of the agents' files that the daemon's
  # settings catalogue opens.
  find_library(VORO_YAML_CPP_STATIC NAMES libyaml-cpp.a)
  if(VORO_YAML_CPP_STATIC)
    target_link_libraries(${target} PRIVATE core ${VORO_YAML_CPP_STATIC})
  endif()
  find_library(VORO_CRYPTO_STATIC NAMES libcrypto.a)
  if(VORO_CRYPTO_STATIC)
    target_link_libraries(${target} PRIVATE core ${VORO_CRYPTO_STATIC} ${CMAKE_DL_LIBS})
  endif()
endfunction()

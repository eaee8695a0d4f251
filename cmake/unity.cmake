# Unity units: several sources compiled as one, each included in turn. The
# headers they share are parsed once per unit instead of once per source, and
# the templates they instantiate alike (the record codecs, the JSON library,
# GoogleTest's assertions) are compiled once: eight test sources cost about a
# third of the CPU in one unit that they cost compiled apart.
#
# What a source declares at file scope stays visible after it in its unit,
# also inside an anonymous namespace, and what a header declares is visible
# to every source of the unit. So sources share a unit only when they cannot
# clash (voro_unity below): a unit first includes the headers of all its
# sources, so that no source's names come before a header; no name a source
# declares at file scope is one another of its unit declares or uses; and no
# source declares or qualifies with a name that a header of the unit, which
# it does not include itself, declares in its namespaces. The names are read
# from the lines that start in the first column, where the house style puts
# every file-scope declaration; a name that reading misses shows as a
# redefinition or an ambiguity that stops the unit. A source that defines a
# macro or a pragma, or includes a header after its code begins, compiles
# alone, and so does one with the source property SKIP_UNITY_BUILD_INCLUSION.
# An edit that makes a unit's sources clash is caught before the unit
# compiles (cmake/unity_check.cmake) and regroups them.
#
# With VORO_UNITY=OFF every source is compiled alone, as it must still build:
# a source that leans on a neighbour's include or declaration breaks there.
option(VORO_UNITY "Compile sources in unity units" ON)

set(VORO_UNITY_SCANS "${CMAKE_BINARY_DIR}/CMakeFiles/voro_unity_scans")
include(${CMAKE_CURRENT_LIST_DIR}/unity_scan.cmake)
# Touched by a unit's check (cmake/unity_check.cmake) when an edit made its
# sources clash: CMake then configures again and regroups them.
set(VORO_UNITY_REGROUP "${CMAKE_BINARY_DIR}/CMakeFiles/voro_unity_regroup")
if(VORO_UNITY)
  if(NOT EXISTS "${VORO_UNITY_REGROUP}")
    file(WRITE "${VORO_UNITY_REGROUP}" "")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VORO_UNITY_REGROUP}")
endif()

# What our headers declare, and which of them each includes: a source in a
# unit sees the headers of all its sources, and one that declares or
# qualifies with a name that a header declares in the namespaces its code
# stands in (the function `agenda` and the namespace `agenda`, `spin::` for
# `::spin` in a unit that declares `vorod::spin`), or that uses a macro a
# header defines, must not share a unit with a source that includes that
# header when it does not itself. Keys are stored with `.` for `::` and `+`
# before a macro's name.
if(VORO_UNITY)
  file(GLOB_RECURSE voro_unity_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.h ${PROJECT_SOURCE_DIR}/cli/*.h
       ${PROJECT_SOURCE_DIR}/tests/*.h)
  foreach(header IN LISTS voro_unity_headers)
    file(RELATIVE_PATH h "${PROJECT_SOURCE_DIR}" "${header}")
    voro_unity_scan(${header} scanned)
    list(APPEND voro_unity_header_keys ${scanned_keys} ${scanned_spaces})
    foreach(name IN LISTS scanned_names)
      set(voro_unity_header_plain_${name} 1)
    endforeach()
    foreach(alias IN LISTS scanned_aliases)
      string(REGEX MATCH "^[^=]*" name "${alias}")
      string(REGEX REPLACE "^[^=]*=" "" definition "${alias}")
      list(APPEND voro_unity_header_aliases_${name} "${definition}")
      list(APPEND voro_unity_header_alias_names ${name})
    endforeach()
    foreach(key IN LISTS scanned_keys scanned_spaces)
      string(REPLACE "::" "." key "${key}")
      list(APPEND voro_unity_named_${key} ${h})
      # What each namespace of ours declares, for using-directives.
      string(REGEX MATCH "[^.]*$" member "${key}")
      string(REGEX REPLACE "\\.[^.]*$" "" space "${key}")
      if(NOT space STREQUAL "")
        list(APPEND voro_unity_members_${space} ${member})
        set(voro_unity_member_${space}.${member} 1)
      endif()
    endforeach()
    foreach(key IN LISTS scanned_keys)
      string(REPLACE "::" "." key "${key}")
      list(APPEND voro_unity_declared_${key} ${h})
    endforeach()
    foreach(macro IN LISTS scanned_macros)
      list(APPEND voro_unity_declared_+${macro} ${h})
    endforeach()
    set(voro_unity_includes_${h} "")
    foreach(included IN LISTS scanned_includes)
      if(EXISTS "${PROJECT_SOURCE_DIR}/${included}")
        list(APPEND voro_unity_includes_${h} ${included})
      endif()
    endforeach()
  endforeach()

  # The names declared at namespace scope anywhere in our headers, and the
  # functions of the C library headers our sources include (with the usual
  # ones): voro_unity_header_name_<name>; and what our headers declare with
  # its namespace: voro_unity_header_key_<namespace.name>. Both are also
  # written for the checks of the units (cmake/unity_check.cmake).
  set(header_names "")
  foreach(key IN LISTS voro_unity_header_keys)
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*$" name "${key}")
    list(APPEND header_names ${name})
  endforeach()
  file(GLOB_RECURSE voro_unity_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/cli/*.cpp
       ${PROJECT_SOURCE_DIR}/tests/*.cpp)
  set(c_headers stdio.h stdlib.h string.h time.h signal.h unistd.h errno.h)
  foreach(source IN LISTS voro_unity_sources voro_unity_headers)
    file(STRINGS "${source}" lines REGEX "^#include <[a-z0-9_/]+\\.h>")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include <([^>]+)>.*" "\\1" c_header "${line}")
      list(APPEND c_headers ${c_header})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES c_headers)
  foreach(c_header IN LISTS c_headers)
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(EXISTS "${dir}/${c_header}")
        file(STRINGS "${dir}/${c_header}" lines REGEX "^extern [^;]*[ *][A-Za-z_][A-Za-z0-9_]* \\(")
        foreach(line IN LISTS lines)
          string(REGEX MATCH "[ *]([A-Za-z_][A-Za-z0-9_]*) \\(" name "${line}")
          list(APPEND header_names ${CMAKE_MATCH_1})
        endforeach()
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES header_names)
  set(record "")
  foreach(name IN LISTS header_names)
    set(voro_unity_header_name_${name} 1)
    string(APPEND record "set(voro_unity_header_name_${name} 1)\n")
  endforeach()
  # An alias all our headers define alike, and none declares otherwise.
  list(REMOVE_DUPLICATES voro_unity_header_alias_names)
  foreach(name IN LISTS voro_unity_header_alias_names)
    list(REMOVE_DUPLICATES voro_unity_header_aliases_${name})
    list(LENGTH voro_unity_header_aliases_${name} definitions)
    if(definitions EQUAL 1 AND NOT DEFINED voro_unity_header_plain_${name})
      set(voro_unity_header_alias_${name} "${voro_unity_header_aliases_${name}}")
      string(APPEND record "set(voro_unity_header_alias_${name} [==[${voro_unity_header_alias_${name}}]==])\n")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES voro_unity_header_keys)
  foreach(key IN LISTS voro_unity_header_keys)
    string(REPLACE "::" "." key "${key}")
    set(voro_unity_header_key_${key} 1)
    string(APPEND record "set(voro_unity_header_key_${key} 1)\n")
  endforeach()
  set(VORO_UNITY_HEADER_NAMES "${CMAKE_BINARY_DIR}/CMakeFiles/voro_unity_header_names.cmake")
  file(CONFIGURE OUTPUT "${VORO_UNITY_HEADER_NAMES}" CONTENT "${record}" @ONLY)

  # voro_unity_close(HEADER): the headers HEADER includes, itself among them,
  # as the global property voro_unity_closure_HEADER.
  function(voro_unity_close header)
    get_property(known GLOBAL PROPERTY voro_unity_closure_${header} SET)
    if(known)
      return()
    endif()
    set_property(GLOBAL PROPERTY voro_unity_closure_${header} ${header})
    set(closure ${header})
    foreach(included IN LISTS voro_unity_includes_${header})
      voro_unity_close(${included})
      get_property(more GLOBAL PROPERTY voro_unity_closure_${included})
      list(APPEND closure ${more})
    endforeach()
    list(REMOVE_DUPLICATES closure)
    set_property(GLOBAL PROPERTY voro_unity_closure_${header} "${closure}")
  endfunction()
  foreach(header IN LISTS voro_unity_headers)
    file(RELATIVE_PATH h "${PROJECT_SOURCE_DIR}" "${header}")
    voro_unity_close(${h})
  endforeach()
endif()

# The sources the program links. The program's link takes from the libraries
# only the objects it needs, and a unit is one object: a source it would
# leave out, in a unit it takes, would come along (its code, its static
# initialisers, the shared libraries it calls). So the libraries' units hold
# only sources the program reaches: from its entry point VORO_PROGRAM_MAIN,
# through the headers each reached source includes, to the sources that
# implement those headers (a header's own source, `x.cpp` for `x.h`, and the
# sources that define a name the header declares in its namespace). A source
# reached only by a header whose names of it nobody calls is rare (one now: a
# feature only tests call yet, whose code then comes along unused); a source
# never reached compiles alone. (VORO_UNITY_DEBUG lists those.)
# voro_unity_program(SOURCES...) sets voro_unity_program_<source> for each
# source of SOURCES (paths from the project's top) the program reaches.
function(voro_unity_program)
  set(sources "")
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH s "${PROJECT_SOURCE_DIR}" "${source}")
    list(APPEND sources ${s})
    voro_unity_scan(${source} scanned)
    set(includes_${s} ${scanned_includes})
    string(REGEX REPLACE "\\.cpp$" ".h" own ${s})
    if(EXISTS "${PROJECT_SOURCE_DIR}/${own}")
      list(APPEND owners_${own} ${s})
    endif()
    foreach(key IN LISTS scanned_keys)
      string(REPLACE "::" "." key "${key}")
      foreach(h IN LISTS voro_unity_declared_${key})
        list(APPEND owners_${h} ${s})
      endforeach()
    endforeach()
  endforeach()
  file(RELATIVE_PATH main "${PROJECT_SOURCE_DIR}" "${VORO_PROGRAM_MAIN}")
  set(queue ${main})
  set(reached_${main} 1)
  while(queue)
    list(POP_FRONT queue source)
    foreach(included IN LISTS includes_${source})
      if(EXISTS "${PROJECT_SOURCE_DIR}/${included}")
        voro_unity_close(${included})
        get_property(headers GLOBAL PROPERTY voro_unity_closure_${included})
        foreach(header IN LISTS headers)
          foreach(owner IN LISTS owners_${header})
            if(NOT DEFINED reached_${owner})
              set(reached_${owner} 1)
              list(APPEND queue ${owner})
            endif()
          endforeach()
        endforeach()
      endif()
    endforeach()
  endwhile()
  foreach(s IN LISTS sources)
    if(DEFINED reached_${s})
      set(voro_unity_program_${s} 1 PARENT_SCOPE)
    elseif(VORO_UNITY_DEBUG)
      message(STATUS "unity: not reached: ${s}")
    endif()
  endforeach()
endfunction()
if(VORO_UNITY AND DEFINED VORO_PROGRAM_MAIN)
  set(program_sources "")
  foreach(source IN LISTS voro_unity_sources)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    if(NOT relative MATCHES "(^|/)tests/")
      list(APPEND program_sources ${source})
    endif()
  endforeach()
  voro_unity_program(${program_sources})
endif()

# voro_unity_headers_of(): for the scanned source s_*, the headers it
# includes (s_closure, and s_has_<header> set) and the headers it must not
# meet (s_foreign): those it does not include that declare
#   - a name it declares, in the same namespace (as a namespace too, for a
#     name that is no namespace: namespaces may be opened again);
#   - a name it qualifies with (`spin::`) in a namespace its code stands in,
#     nearer to its code than where its own headers declare it (or than
#     outside every namespace, for names from other libraries: `std::`);
#   - a macro named like a name it uses.
# (voro_unity_headers_done() unsets s_has_*.)
macro(voro_unity_headers_of)
  set(s_closure "")
  foreach(included IN LISTS s_includes)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${included}")
      voro_unity_close(${included})
      get_property(more GLOBAL PROPERTY voro_unity_closure_${included})
      list(APPEND s_closure ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES s_closure)
  foreach(h IN LISTS s_closure)
    set(s_has_${h} 1)
  endforeach()
  set(s_foreign "")
  foreach(key IN LISTS s_keys)
    string(REPLACE "::" "." key "${key}")
    list(APPEND s_foreign ${voro_unity_named_${key}})
  endforeach()
  foreach(key IN LISTS s_spaces)
    string(REPLACE "::" "." key "${key}")
    list(APPEND s_foreign ${voro_unity_declared_${key}})
  endforeach()
  foreach(word IN LISTS s_words)
    list(APPEND s_foreign ${voro_unity_declared_+${word}})
  endforeach()
  # A member of a namespace it nominates in a using-directive meets any
  # header's name of the same spelling outside every namespace (`text` of
  # `using namespace saved_json` and a header's `namespace text`): calling
  # it unqualified is ambiguous beside such a header.
  foreach(space IN LISTS s_directives)
    string(REPLACE "::" "." space "${space}")
    foreach(member IN LISTS voro_unity_members_${space})
      list(APPEND s_foreign ${voro_unity_named_.${member}})
    endforeach()
  endforeach()
  set(own_keys ${s_keys} ${s_spaces})
  list(TRANSFORM own_keys REPLACE "::" ".")
  foreach(path IN LISTS s_paths)
    # `vorod::chat::` stands in `.`, `vorod.` and `vorod.chat.`, outermost first.
    string(REGEX REPLACE "::$" "" path "${path}")
    string(REPLACE "::" ";" parts "${path}")
    set(prefixes ".")
    set(around "")
    foreach(part IN LISTS parts)
      string(APPEND around "${part}.")
      list(APPEND prefixes ${around})
    endforeach()
    foreach(qualifier IN LISTS s_qualifiers)
      # The nearest namespace where the source sees it itself.
      set(seen ".")
      foreach(prefix IN LISTS prefixes)
        if("${prefix}${qualifier}" IN_LIST own_keys)
          set(seen ${prefix})
        endif()
        foreach(h IN LISTS voro_unity_named_${prefix}${qualifier})
          if(DEFINED s_has_${h})
            set(seen ${prefix})
          endif()
        endforeach()
      endforeach()
      set(nearer FALSE)
      foreach(prefix IN LISTS prefixes)
        if(nearer)
          foreach(h IN LISTS voro_unity_named_${prefix}${qualifier})
            list(APPEND s_foreign ${h})
          endforeach()
        endif()
        if(prefix STREQUAL seen)
          set(nearer TRUE)
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(foreign "${s_foreign}")
  set(s_foreign "")
  foreach(h IN LISTS foreign)
    if(NOT DEFINED s_has_${h})
      list(APPEND s_foreign ${h})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES s_foreign)
endmacro()
macro(voro_unity_headers_done)
  foreach(h IN LISTS s_closure)
    unset(s_has_${h})
  endforeach()
endmacro()

# voro_unity(TARGET PREFIX SIZE [PROGRAM] FILES...): compiles FILES (sources
# of TARGET) in unity units of at most SIZE sources, in the order given, each source in
# the first unit it cannot clash with: no name one declares is a name another
# declares or uses unqualified (but for aliases written alike), and both name
# the same namespaces in their using-directives. The units are written to the
# build folder (unity/TARGET_PREFIX0.cpp, ...); their sources stay in TARGET,
# as headers. With PROGRAM (the libraries the program links), only the
# sources the program reaches join units. Sources in a unit already, with the
# property SKIP_UNITY_BUILD_INCLUSION, or with compile definitions or options
# of their own are left as they are.
function(voro_unity target prefix size)
  if(NOT VORO_UNITY)
    return()
  endif()
  set(files ${ARGN})
  set(program FALSE)
  if(files MATCHES "^PROGRAM;")
    list(POP_FRONT files)
    set(program TRUE)
  endif()
  # Each unit's declared names (decl_<u>_<name>: "plain" or the alias's
  # definition) and used names (used_<u>_<name>) are variables, looked up by
  # name; the names that are not identifiers are compared as a list.
  set(count 0)
  foreach(file IN LISTS files)
    if(program)
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
      if(NOT DEFINED voro_unity_program_${relative})
        continue()
      endif()
    endif()
    get_source_file_property(grouped ${file} VORO_UNITY_UNIT)
    get_source_file_property(skip ${file} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(definitions ${file} COMPILE_DEFINITIONS)
    get_source_file_property(options ${file} COMPILE_OPTIONS)
    if(grouped OR skip OR definitions OR options)
      continue()
    endif()
    voro_unity_scan(${file} s)
    if(s_alone)
      continue()
    endif()
    voro_unity_own_names()
    voro_unity_aliases()
    voro_unity_headers_of()
    if(VORO_UNITY_DEBUG AND file MATCHES "${VORO_UNITY_DEBUG}")
      message(STATUS "unity: ${file}: foreign ${s_foreign}")
    endif()
    set(chosen "")
    set(u 0)
    while(u LESS count AND chosen STREQUAL "")
      if(unit_${u}_size LESS size)
        voro_unity_fits(${u})
        # A namespace one source nominates in a using-directive must declare
        # no name another uses (and must be ours, to know what it declares).
        foreach(space IN LISTS s_directives)
          if(fits AND NOT space IN_LIST unit_${u}_directives)
            string(REPLACE "::" "." space "${space}")
            if(NOT DEFINED voro_unity_members_${space})
              set(fits FALSE)
              set(clash "using namespace ${space}")
            endif()
            foreach(member IN LISTS voro_unity_members_${space})
              if(DEFINED used_${u}_${member})
                set(fits FALSE)
                set(clash "using namespace ${space}: ${member}")
                break()
              endif()
            endforeach()
          endif()
        endforeach()
        foreach(space IN LISTS unit_${u}_directives)
          if(fits AND NOT space IN_LIST s_directives)
            string(REPLACE "::" "." space "${space}")
            if(NOT DEFINED voro_unity_members_${space})
              set(fits FALSE)
              set(clash "their using namespace ${space}")
            endif()
            foreach(word IN LISTS s_words)
              if(DEFINED voro_unity_member_${space}.${word})
                set(fits FALSE)
                set(clash "their using namespace ${space}: ${word}")
                break()
              endif()
            endforeach()
          endif()
        endforeach()
        if(fits)
          foreach(h IN LISTS s_foreign)
            if(DEFINED includes_${u}_${h})
              set(fits FALSE)
              set(clash "header ${h}")
              break()
            endif()
          endforeach()
        endif()
        if(fits)
          foreach(h IN LISTS unit_${u}_foreign)
            if(DEFINED s_has_${h})
              set(fits FALSE)
              set(clash "their header ${h}")
              break()
            endif()
          endforeach()
        endif()
        if(fits)
          set(chosen ${u})
        elseif(VORO_UNITY_DEBUG AND file MATCHES "${VORO_UNITY_DEBUG}")
          message(STATUS "unity: ${file}: not ${prefix}${u}: ${clash}")
        endif()
      endif()
      math(EXPR u "${u} + 1")
    endwhile()
    if(chosen STREQUAL "")
      set(chosen ${count})
      math(EXPR count "${count} + 1")
      voro_unity_open(${chosen})
    endif()
    voro_unity_join(${chosen} ${file})
    list(APPEND unit_${chosen}_directives ${s_directives})
    list(REMOVE_DUPLICATES unit_${chosen}_directives)
    string(REPLACE ";" "," directives "-${s_directives}")
    list(APPEND unit_${chosen}_checked_directives "${directives}")
    foreach(h IN LISTS s_closure)
      set(includes_${chosen}_${h} 1)
    endforeach()
    list(APPEND unit_${chosen}_foreign ${s_foreign})
    list(REMOVE_DUPLICATES unit_${chosen}_foreign)
    voro_unity_headers_done()
  endforeach()

  set(checks "")
  set(u 0)
  while(u LESS count)
    if(unit_${u}_size GREATER 1)
      # The leading includes, each once unless under a condition, then the sources.
      set(content "// Generated by cmake/unity.cmake: the unity unit ${prefix}${u} of ${target}.\n")
      set(depth 0)
      set(seen "")
      foreach(line IN LISTS unit_${u}_lead)
        string(STRIP "${line}" line)
        if(line MATCHES "^#[ \t]*if")
          math(EXPR depth "${depth} + 1")
        elseif(line MATCHES "^#[ \t]*endif")
          math(EXPR depth "${depth} - 1")
        elseif(depth EQUAL 0 AND line MATCHES "^#[ \t]*include")
          if(line IN_LIST seen)
            continue()
          endif()
          list(APPEND seen "${line}")
        endif()
        string(APPEND content "${line}\n")
      endforeach()
      string(APPEND content "\n")
      foreach(file IN LISTS unit_${u}_files)
        string(APPEND content "#include \"${file}\"\n")
      endforeach()
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${prefix}${u}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      set_source_files_properties(${unit_${u}_files} PROPERTIES HEADER_FILE_ONLY ON VORO_UNITY_UNIT ${unit})
      # Checked again before it compiles once a source changed.
      list(JOIN unit_${u}_files "|" sources)
      list(JOIN unit_${u}_checked_directives "|" directives)
      add_custom_command(
        OUTPUT ${unit}.checked
        COMMAND ${CMAKE_COMMAND} -DVORO_UNITY_SCANS=${VORO_UNITY_SCANS} -DHEADER_NAMES=${VORO_UNITY_HEADER_NAMES}
                -DSOURCES=${sources}
                -DDIRECTIVES=${directives} -DUNIT=${unit}
                -DSTAMP=${unit}.checked -DREGROUP=${VORO_UNITY_REGROUP} -P ${PROJECT_SOURCE_DIR}/cmake/unity_check.cmake
        DEPENDS ${unit_${u}_files} ${VORO_UNITY_HEADER_NAMES} ${PROJECT_SOURCE_DIR}/cmake/unity_check.cmake
                ${PROJECT_SOURCE_DIR}/cmake/unity_scan.cmake
        COMMENT "Checking the unity unit ${target}_${prefix}${u}"
        VERBATIM)
      set_source_files_properties(${unit} PROPERTIES OBJECT_DEPENDS ${unit}.checked)
      target_sources(${target} PRIVATE ${unit})
      list(APPEND checks ${unit}.checked)
    endif()
    math(EXPR u "${u} + 1")
  endwhile()
  if(checks)
    # The checks' own target: they need nothing TARGET needs.
    add_custom_target(${target}_${prefix}_checks DEPENDS ${checks})
  endif()
  # Units of an earlier configuration that are no more.
  file(GLOB earlier ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${prefix}[0-9]*.cpp)
  foreach(unit IN LISTS earlier)
    if(NOT "${unit}.checked" IN_LIST checks)
      file(REMOVE ${unit} ${unit}.checked)
    endif()
  endforeach()
endfunction()

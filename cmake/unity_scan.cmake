# cmake/unity_scan.cmake: what cmake/unity.cmake reads of a source to tell
# whether it can share a unity unit, and the test of that; also usable from a
# script (cmake/unity_check.cmake).

# voro_unity_scan(FILE VAR): scans FILE and sets, in the caller's scope,
#   VAR_names    the identifiers it declares at file scope;
#   VAR_privates those of them it declares outside every namespace or in an
#                anonymous one;
#   VAR_other    the other names it declares there, compared whole (operators,
#                macro calls, definitions of members: `Daemon::start`);
#   VAR_aliases  its type aliases, namespace aliases and using-declarations
#                at file scope, as NAME=DEFINITION;
#   VAR_keys     the names it declares at file scope with their namespace
#                (`vorod::start`, `::Status` outside every namespace);
#   VAR_spaces   the namespaces it opens, so (`vorod::spin`);
#   VAR_paths    the namespaces its file-scope code stands in, each with
#                `::` after it (`::` alone for none);
#   VAR_qualifiers  the names it uses before `::`;
#   VAR_includes the headers of ours it includes (`core/json.h`);
#   VAR_macros   the macros it defines;
#   VAR_directives  the namespaces its using-directives name, sorted
#                (literals aside);
#   VAR_words    the names its code uses unqualified: every identifier outside
#                comments and literals that no `.`, `->` or `::` precedes;
#   VAR_lead     its leading includes and the conditions around them, as lines;
#   VAR_alone    whether it must be compiled alone: it defines a macro or a
#                pragma, or includes a header after its code begins.
# Scans are kept in the folder VORO_UNITY_SCANS (set by the includer) by the
# text's hash and this file's, so that configuring again, and the check of a
# unit before it compiles, read only the sources that changed.
file(SHA1 "${CMAKE_CURRENT_LIST_FILE}" voro_unity_scanner)
string(SUBSTRING "${voro_unity_scanner}" 0 12 voro_unity_scanner)
set(voro_unity_lists names privates other aliases keys spaces paths qualifiers includes macros directives words lead alone)

function(voro_unity_scan file var)
  file(SHA1 "${file}" hash)
  set(kept "${VORO_UNITY_SCANS}/${voro_unity_scanner}/${hash}.cmake")
  if(EXISTS "${kept}")
    include("${kept}")
  else()
    voro_unity_read(${file})
    set(record "")
    foreach(list_name IN LISTS voro_unity_lists)
      string(APPEND record "set(${list_name} [==[${${list_name}}]==])\n")
    endforeach()
    file(WRITE "${kept}" "${record}")
  endif()
  foreach(list_name IN LISTS voro_unity_lists)
    set(${var}_${list_name} "${${list_name}}" PARENT_SCOPE)
  endforeach()
endfunction()

# voro_unity_read(FILE): the scan of FILE, as the lists above in the caller's scope.
macro(voro_unity_read file)
  file(READ "${file}" text)
  set(alone FALSE)
  string(REGEX MATCHALL "(^|\n)[ \t]*#[ \t]*include[ \t]*\"[^\"\n]+\"" includes "${text}")
  list(TRANSFORM includes REPLACE ".*\"([^\"]+)\"$" "\\1")
  string(REGEX MATCHALL "(^|\n)[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z0-9_]*" macros "${text}")
  list(TRANSFORM macros REPLACE ".*[ \t]([A-Za-z_][A-Za-z0-9_]*)$" "\\1")
  # The leading lines of comments, includes and conditions.
  string(REGEX MATCH "^\n(([ \t]*(//[^\n]*|#[^\n]*)?\n)*)" lead "\n${text}")
  string(LENGTH "${lead}" lead_length)
  math(EXPR lead_length "${lead_length} - 1")
  string(SUBSTRING "${text}" ${lead_length} -1 rest)
  if(rest MATCHES "(^|\n)[ \t]*#[ \t]*include")
    set(alone TRUE)
  endif()
  string(REGEX REPLACE "//[^\n]*" "" lead "${lead}")
  string(REGEX MATCHALL "#[^\n]*" lead "${lead}")
  list(FILTER lead EXCLUDE REGEX "^#[ \t]*pragma once")

  # Literals and comments out: raw string literals hold lines that start in
  # the first column, and none of them declares or uses anything.
  string(REGEX MATCHALL "R\"[A-Za-z_]*\\(" raw_openings "${text}")
  list(REMOVE_DUPLICATES raw_openings)
  foreach(opening IN LISTS raw_openings)
    string(REGEX REPLACE "^R\"([A-Za-z_]*)\\($" "\\1" delimiter "${opening}")
    if(delimiter STREQUAL "")
      set(end_first "\"")
    else()
      string(SUBSTRING "${delimiter}" 0 1 end_first)
    endif()
    string(REGEX REPLACE "R\"${delimiter}\\(([^)]|\\)[^${end_first}])*\\)${delimiter}\"" "\"\"" text "${text}")
  endforeach()
  string(REGEX REPLACE "'([^'\\\n]|\\\\.)+'" "' '" text "${text}")
  string(REGEX REPLACE "\"([^\"\\\n]|\\\\.)*\"" "\"\"" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "(^|\n)#[ ]*include[^\n]*" "\\1" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" text "${text}")
  # Semicolons and brackets would split or join the items of CMake lists:
  # they become characters no source uses.
  string(ASCII 29 semicolon)
  string(ASCII 30 open)
  string(ASCII 31 close)
  string(REPLACE "\\" "/" text "${text}")
  # Attributes ([[nodiscard]]) may open a declaration's line.
  string(REGEX REPLACE "\\[\\[[^]]*\\]\\] *" "" text "${text}")
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REGEX MATCHALL "(^|[^.>:A-Za-z0-9_])[A-Za-z_][A-Za-z0-9_]*::" qualifiers "${text}")
  list(TRANSFORM qualifiers REPLACE "^[^A-Za-z_]?([A-Za-z0-9_]*)::$" "\\1")
  list(REMOVE_DUPLICATES qualifiers)
  # The words: every identifier once members and qualified names are dropped.
  string(REGEX REPLACE "(\\.|->|::)[ ]*[A-Za-z_][A-Za-z0-9_]*" " " words "${text}")
  string(REGEX REPLACE "[^A-Za-z0-9_]+" ";" words "${words}")
  list(FILTER words EXCLUDE REGEX "^[0-9]|^$")
  list(REMOVE_DUPLICATES words)

  # The text in chunks: a line that starts in the first column with the
  # indented and blank lines after it. The braces of each chunk tell where
  # the next one stands: in namespaces only (file scope), or in a function, a
  # class or an initialiser.
  string(REGEX REPLACE "\n([A-Za-z_#}])" ";\\1" chunks "\n${text}")
  list(POP_FRONT chunks)
  set(names "")
  set(privates "")
  set(other "")
  set(aliases "")
  set(keys "")
  set(spaces "")
  set(paths "")
  set(directives "")
  # One item per open brace: "space:NAME", "anonymous", "linkage" or "code";
  # `path` is the namespace the next chunk stands in.
  set(stack "")
  set(path "")
  set(code_depth 0)
  set(path_changed FALSE)
  foreach(chunk IN LISTS chunks)
    # Its braces, counted without a regular expression (this loop is most of
    # the time a scan takes).
    string(LENGTH "${chunk}" length)
    string(REPLACE "{" "" rest "${chunk}")
    string(LENGTH "${rest}" without)
    math(EXPR net "${length} - ${without}")
    string(REPLACE "}" "" rest "${chunk}")
    string(LENGTH "${rest}" without)
    math(EXPR net "${net} - ${length} + ${without}")
    string(SUBSTRING "${chunk}" 0 1 first)
    set(opened "code")
    if(first STREQUAL "}" OR code_depth GREATER 0)
      # Not at file scope, or the end of a block.
    elseif(first STREQUAL "#")
      if(chunk MATCHES "^#[ \t]*(define|pragma)" AND NOT chunk MATCHES "^#[ \t]*pragma once")
        set(alone TRUE)
      endif()
    else()
      # A declaration may go on over lines: its head, up to a brace or a
      # semicolon, on one line.
      string(SUBSTRING "${chunk}" 0 600 head)
      string(REGEX REPLACE "\n[ \t]*" " " head "${head}")
      string(REGEX MATCH "^[^{${semicolon}]*[{${semicolon}]?" head "${head}")
      string(STRIP "${head}" head)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" word "${head}")
      set(declared "")
      set(declared_other "")
      if(word STREQUAL "namespace" OR (word STREQUAL "inline" AND head MATCHES "^inline namespace"))
        if(head MATCHES "^(inline )?namespace *{")
          set(opened "anonymous")
        elseif(head MATCHES "^(inline )?namespace ([A-Za-z_][A-Za-z0-9_:]*) *{")
          set(opened "space:${CMAKE_MATCH_2}")
          # Each namespace it opens is declared in the one around it.
          string(REPLACE "::" ";" parts "${CMAKE_MATCH_2}")
          set(around "${path}")
          foreach(part IN LISTS parts)
            list(APPEND spaces "${around}::${part}")
            if(around STREQUAL "")
              set(around "${part}")
            else()
              set(around "${around}::${part}")
            endif()
          endforeach()
        elseif(head MATCHES "^namespace ([A-Za-z_][A-Za-z0-9_]*) *= *([^${semicolon}]*)")
          list(APPEND aliases "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
          set(declared ${CMAKE_MATCH_1})
        endif()
      elseif(word STREQUAL "extern" AND head MATCHES "^extern \"\" *{")
        set(opened "linkage")
      elseif(word STREQUAL "using")
        if(head MATCHES "^using namespace ([A-Za-z0-9_:]+)")
          set(nominated ${CMAKE_MATCH_1})
          if(NOT nominated MATCHES "literals$")
            list(APPEND directives ${nominated})
          endif()
        elseif(head MATCHES "^using ([A-Za-z_][A-Za-z0-9_]*) *= *([^${semicolon}]*)")
          list(APPEND aliases "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
          set(declared ${CMAKE_MATCH_1})
        elseif(head MATCHES "^using (typename )?([A-Za-z0-9_:]*::)?([A-Za-z_][A-Za-z0-9_]*) *${semicolon}")
          list(APPEND aliases "${CMAKE_MATCH_3}=${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
          set(declared ${CMAKE_MATCH_3})
        endif()
      elseif(word MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)$")
        # GoogleTest's and GoogleMock's definitions: the classes and
        # functions they make are named after their first arguments.
        if(head MATCHES "^[A-Z_]+\\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+)")
          list(APPEND names "${CMAKE_MATCH_1}_${CMAKE_MATCH_2}_Test")
        endif()
      elseif(word MATCHES "^INSTANTIATE_(TYPED_)?TEST_SUITE_P$" AND head MATCHES "^[A-Z_]+\\( *([A-Za-z0-9_]*) *, *([A-Za-z0-9_]+)")
        list(APPEND other "instantiate:${CMAKE_MATCH_1}_${CMAKE_MATCH_2}")
      elseif(word MATCHES "^(MATCHER|MATCHER_P[0-9]*|ACTION|ACTION_P[0-9]*)$" AND head MATCHES "^[A-Z_0-9]+\\( *([A-Za-z0-9_]+)")
        set(declared ${CMAKE_MATCH_1})
      elseif(word MATCHES "^[A-Z][A-Z0-9_]*$" AND head MATCHES "^[A-Z][A-Z0-9_]* *\\(")
        # Any other macro at file scope: the same call twice is the clash.
        set(declared_other "${head}")
      elseif(word MATCHES "^(typename|public|private|protected)$"
             OR (word STREQUAL "template" AND NOT head MATCHES "^template *<.*> *[A-Za-z_]"))
        # (A template's declaration follows on its own line.)
      elseif(head MATCHES "operator")
        # Operators overload on their operands: the whole head is the name.
        set(declared_other "${head}")
      elseif(head MATCHES "^(template *<.*> *)?(struct|class|union|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_:]*)")
        set(declared ${CMAKE_MATCH_3})
      else()
        # Functions and variables: the last name before the first bracket,
        # equals sign or semicolon, once template arguments are dropped.
        string(REGEX REPLACE "^template *<.*> *" "" plain "${head}")
        foreach(pass RANGE 3)
          string(REGEX REPLACE "<[^<>]*>" "" plain "${plain}")
        endforeach()
        string(REGEX REPLACE "[({=${semicolon}${open}].*" "" plain "${plain}")
        if(plain MATCHES "([A-Za-z_][A-Za-z0-9_:]*)[ *&]*$")
          string(REGEX REPLACE "^::" "" declared "${CMAKE_MATCH_1}")
        endif()
      endif()
      if(NOT declared STREQUAL "")
        if(declared MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
          list(APPEND names ${declared})
          list(APPEND keys "${path}::${declared}")
          if(path STREQUAL "" OR "anonymous" IN_LIST stack)
            list(APPEND privates ${declared})
          endif()
        else()
          set(declared_other "${declared}")
        endif()
      endif()
      if(NOT declared_other STREQUAL "")
        list(APPEND other "${declared_other}")
      endif()
      if(NOT opened MATCHES "^space:|^anonymous$")
        list(APPEND paths "${path}::")
      endif()
    endif()
    # Where the next chunk stands.
    if(net GREATER 0)
      list(APPEND stack ${opened})
      if(opened STREQUAL "code")
        math(EXPR code_depth "${code_depth} + 1")
      endif()
      math(EXPR net "${net} - 1")
      while(net GREATER 0)
        list(APPEND stack code)
        math(EXPR code_depth "${code_depth} + 1")
        math(EXPR net "${net} - 1")
      endwhile()
      if(opened MATCHES "^space:")
        set(path_changed TRUE)
      endif()
    endif()
    while(net LESS 0 AND stack)
      list(POP_BACK stack popped)
      if(popped STREQUAL "code")
        math(EXPR code_depth "${code_depth} - 1")
      elseif(popped MATCHES "^space:")
        set(path_changed TRUE)
      endif()
      math(EXPR net "${net} + 1")
    endwhile()
    if(path_changed)
      set(path_changed FALSE)
      set(path "")
      foreach(open_brace IN LISTS stack)
        if(open_brace MATCHES "^space:(.*)")
          if(path STREQUAL "")
            set(path "${CMAKE_MATCH_1}")
          else()
            set(path "${path}::${CMAKE_MATCH_1}")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
  # Names from aliases are names too.
  foreach(alias IN LISTS aliases)
    string(REGEX MATCH "^[^=]*" alias_name "${alias}")
    list(REMOVE_ITEM names ${alias_name})
  endforeach()
  foreach(list_name names privates other aliases keys spaces paths includes macros directives)
    list(REMOVE_DUPLICATES ${list_name})
  endforeach()
  list(SORT directives)
endmacro()

# voro_unity_fits(U): whether the names of the scanned source s_* (with
# voro_unity_aliases run on it) let it join unit U: sets `fits`, and `clash`
# to the name that stops it. A name one source declares at file scope must
# not be declared by another (but for aliases written alike), nor used by
# another when our headers or the C library declare that name too: that use
# may mean the header's, which the declaration would then hide or overload.
# (A use of a name no header declares is of something local, which a
# declaration elsewhere does not reach; an alias our headers declare alike
# names the same thing.) The names of the headers are the variables
# voro_unity_header_name_<name>, their aliases voro_unity_header_alias_<name>
# (the definition, when all of them agree and no header declares the name
# otherwise). (Using-directives and headers themselves are the caller's.)
macro(voro_unity_fits u)
  set(fits TRUE)
  set(clash "")
  foreach(name IN LISTS s_names)
    if(DEFINED decl_${u}_${name} OR (DEFINED used_${u}_${name} AND DEFINED voro_unity_header_name_${name}))
      set(fits FALSE)
      set(clash ${name})
      break()
    endif()
  endforeach()
  if(fits)
    foreach(name IN LISTS s_other)
      if(name IN_LIST unit_${u}_other)
        set(fits FALSE)
        set(clash "${name}")
        break()
      endif()
    endforeach()
  endif()
  if(fits)
    foreach(name IN LISTS alias_names)
      if(DEFINED decl_${u}_${name})
        if(NOT "${decl_${u}_${name}}" STREQUAL "${alias_${name}}")
          set(fits FALSE)
        endif()
      elseif(DEFINED used_${u}_${name} AND DEFINED voro_unity_header_name_${name}
             AND NOT "${voro_unity_header_alias_${name}}" STREQUAL "${alias_${name}}")
        set(fits FALSE)
      endif()
      if(NOT fits)
        set(clash ${name})
        break()
      endif()
    endforeach()
  endif()
  if(fits)
    foreach(word IN LISTS s_words)
      if(DEFINED decl_${u}_${word} AND DEFINED voro_unity_header_name_${word}
         AND NOT "${voro_unity_header_alias_${word}}" STREQUAL "${decl_${u}_${word}}")
        if(NOT word IN_LIST alias_names AND NOT word IN_LIST s_names)
          set(fits FALSE)
          set(clash ${word})
          break()
        endif()
      endif()
    endforeach()
  endif()
endmacro()

# voro_unity_own_names(): drops from s_names the names the source declares
# only in named namespaces where one of our headers declares them too (the
# definitions of what a header declares: whoever could meet them includes
# that header). The keys our headers declare are the variables
# voro_unity_header_key_<namespace.name>.
macro(voro_unity_own_names)
  set(own "")
  foreach(key IN LISTS s_keys)
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*$" name "${key}")
    string(REPLACE "::" "." key "${key}")
    if(name IN_LIST s_privates OR NOT DEFINED voro_unity_header_key_${key})
      list(APPEND own ${name})
    endif()
  endforeach()
  set(names_kept "")
  foreach(name IN LISTS s_names)
    if(name IN_LIST own)
      list(APPEND names_kept ${name})
    endif()
  endforeach()
  set(s_names ${names_kept})
endmacro()

# voro_unity_aliases(): the names and definitions of s_aliases, as
# alias_names and alias_<name>.
macro(voro_unity_aliases)
  set(alias_names "")
  foreach(alias IN LISTS s_aliases)
    string(REGEX MATCH "^[^=]*" alias_name "${alias}")
    string(REGEX REPLACE "^[^=]*=" "" alias_${alias_name} "${alias}")
    list(APPEND alias_names ${alias_name})
  endforeach()
endmacro()

# voro_unity_open(U): a new, empty unit U for the scanned source s_*.
macro(voro_unity_open u)
  set(unit_${u}_size 0)
  set(unit_${u}_files "")
  set(unit_${u}_lead "")
  set(unit_${u}_other "")
  set(unit_${u}_directives "")
  set(unit_${u}_checked_directives "")
endmacro()

# voro_unity_join(U FILE): the scanned source s_* (FILE) joins unit U.
macro(voro_unity_join u file)
  math(EXPR unit_${u}_size "${unit_${u}_size} + 1")
  list(APPEND unit_${u}_files ${file})
  list(APPEND unit_${u}_lead ${s_lead})
  list(APPEND unit_${u}_other ${s_other})
  foreach(name IN LISTS s_names)
    set(decl_${u}_${name} plain)
    set(used_${u}_${name} 1)
  endforeach()
  foreach(name IN LISTS alias_names)
    set(decl_${u}_${name} "${alias_${name}}")
    set(used_${u}_${name} 1)
    unset(alias_${name})
  endforeach()
  foreach(word IN LISTS s_words)
    set(used_${u}_${word} 1)
  endforeach()
endmacro()

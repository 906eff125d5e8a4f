# The includes as the compiler resolved them: every file each object of a component read, from
# the build tool's dependency log, judged by the layering rule. This sees what a text scan
# cannot: a name given by a macro, an absolute path, a comment or a line continuation inside the
# directive, `#import`, a header of any extension, a generated header or source, a source added
# to a target from outside src/, a tool's header read by anything but the executable, and a file
# that is a symbolic link to another component's (each read file is judged by its real path).
#
# Included by cmake/CheckSourceIncludes.cmake with the build tool's log: `NINJA` (the program)
# for a Ninja build, which keeps the log in .ninja_deps; or `dependency_log` "depfiles" for a
# Makefiles build, where the compiler writes one dependency file per object, named by the
# target's DependInfo.cmake. Reads `build_dir`, `source_dir`, `src` and the table, appends to
# `findings`, and marks each file it judged with `read_<real path>`, so the scan of include lines
# leaves those files to it. System headers (outside the source and build trees) are no one's.

# The files of the two trees (paths inside the build tree may be recorded relative to it); the
# trees are named as given and as real paths.
set(tree_patterns "")
foreach(tree IN ITEMS ${given_source_dir} ${given_build_dir} ${source_dir} ${build_dir})
  string(REGEX REPLACE "([][.+*?^$(){}|\\\\])" "\\\\\\1" escaped "${tree}")
  list(APPEND tree_patterns "${escaped}/")
endforeach()
list(REMOVE_DUPLICATES tree_patterns)
list(JOIN tree_patterns "|" tree_patterns)

# Whose a read file is: "component:<name>", "tools", "outside:<why>", or "" for a system header.
# The file is taken by its real path: a link in one component's folder to another's file is
# the other's. `base` is the folder a relative path was recorded from.
function(owner_of_read path base out)
  if(NOT IS_ABSOLUTE "${path}")
    set(path ${base}/${path})
  endif()
  cmake_path(NORMAL_PATH path)
  file(REAL_PATH ${path} real)
  cmake_path(GET real PARENT_PATH folder)
  set(real_read ${real} PARENT_SCOPE)
  chengheng_path_inside(${real} ${src} in_src)
  chengheng_path_inside(${real} ${build_dir}/src in_generated)
  chengheng_path_inside(${real} ${build_dir} in_build)
  chengheng_path_inside(${real} ${source_dir}/tools in_tools)
  chengheng_path_inside(${real} ${source_dir} in_tree)
  set(whose "")
  if(NOT in_src STREQUAL "")
    component_of(${folder} used)
    set(owner_of_${folder} "${used}" PARENT_SCOPE)
    set(whose "component:${used}")
  elseif(NOT in_generated STREQUAL "")
    # Generated into a component's own build folder, which mirrors its source folder.
    cmake_path(GET in_generated PARENT_PATH mirrored)
    component_of(${src}/${mirrored} used)
    set(whose "component:${used}")
  elseif(NOT in_build STREQUAL "")
    set(whose "outside:generated outside the build folders of the components")
  elseif(NOT in_tools STREQUAL "")
    set(whose "tools")
  elseif(NOT in_tree STREQUAL "")
    set(whose "outside:outside src/")
  endif()
  if(whose STREQUAL "component:")
    set(whose "outside:in no component folder")
  endif()
  set(${out} "${whose}" PARENT_SCOPE)
endfunction()

# The name a finding gives a file: inside the source tree, else inside the build tree.
function(named_read real out)
  chengheng_path_inside(${real} ${source_dir} named)
  chengheng_path_inside(${real} ${build_dir} in_build)
  if(NOT in_build STREQUAL "")
    set(named "build/${in_build}")
  elseif(named STREQUAL "")
    set(named ${real})
  endif()
  set(${out} ${named} PARENT_SCOPE)
endfunction()

# Judges the file `path` that `object` of `target` (of component `owner`) read; a relative path
# was recorded from `base`.
macro(judge_read path base)
  set(key "read_verdict_${target}_${path}")
  if(NOT DEFINED ${key})
    owner_of_read("${path}" "${base}" whose)
    set(verdict "")
    if(whose MATCHES "^component:(.*)")
      set(used ${CMAKE_MATCH_1})
      set(read_${real_read} TRUE)
      if(NOT DEFINED refusal_${owner}_${used})
        refusal(${owner} ${used} refusal_${owner}_${used})
      endif()
      if(NOT refusal_${owner}_${used} STREQUAL "")
        named_read(${real_read} named)
        set(verdict "reads ${named} of ${used}, which ${owner} may not link (${refusal_${owner}_${used}})")
      endif()
    elseif(whose STREQUAL "tools")
      tool_refusal(${layer_${owner}} ${type_${target}} why)
      if(why)
        named_read(${real_read} named)
        set(verdict "reads ${named} of a tool: ${why}")
      endif()
    elseif(whose MATCHES "^outside:(.*)")
      named_read(${real_read} named)
      set(verdict "reads ${named}, ${CMAKE_MATCH_1}")
    endif()
    set(${key} "${verdict}")
  endif()
  if(NOT ${key} STREQUAL "")
    list(APPEND findings "${object} (${target}) ${${key}}")
  endif()
endmacro()

set(objects_judged 0)
if(NINJA)
  execute_process(COMMAND ${NINJA} -C ${build_dir} -t deps
    OUTPUT_FILE ${build_dir}/layering-deps.txt RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NINJA} -t deps failed in ${build_dir}: ${error}")
  endif()
  # Only the lines naming an object, and the files of the two trees.
  file(STRINGS ${build_dir}/layering-deps.txt deps_lines
    REGEX "^[^ ]|^    ([^/]|${tree_patterns})")
  file(REMOVE ${build_dir}/layering-deps.txt)
  set(owner "")
  foreach(line IN LISTS deps_lines)
    if(line MATCHES "^([^ ].*): #deps")
      set(object "${CMAKE_MATCH_1}")
      set(owner "")
      # A stale record is of an object not built since (a leftover of a removed source, say):
      # what the compiler reads for it now is not known.
      if(line MATCHES "\\(STALE\\)$")
        continue()
      endif()
      set(target "")
      if(object MATCHES "CMakeFiles/([^/]+)\\.dir/")
        set(target ${CMAKE_MATCH_1})
      endif()
      if(DEFINED component_${target})
        set(owner ${component_${target}})
        math(EXPR objects_judged "${objects_judged} + 1")
      endif()
      continue()
    endif()
    if(owner STREQUAL "")
      continue()
    endif()
    string(STRIP "${line}" path)
    judge_read("${path}" ${build_dir})
  endforeach()
elseif(dependency_log STREQUAL "depfiles")
  # Each target's DependInfo.cmake names its objects and their dependency files, relative to the
  # build folder; the compiler runs in the target's build folder, where a relative name in a
  # dependency file starts. An object not compiled yet has no file.
  foreach(target IN LISTS targets)
    set(owner ${component_${target}})
    set(base ${binary_dir_${target}})
    set(CMAKE_DEPENDS_DEPENDENCY_FILES "")
    set(info ${base}/CMakeFiles/${target}.dir/DependInfo.cmake)
    if(EXISTS ${info})
      include(${info})
    endif()
    set(entries ${CMAKE_DEPENDS_DEPENDENCY_FILES})
    while(entries)
      list(POP_FRONT entries source object format depfile)
      if(NOT IS_ABSOLUTE "${depfile}")
        set(depfile ${build_dir}/${depfile})
      endif()
      if(NOT EXISTS ${depfile})
        continue()
      endif()
      math(EXPR objects_judged "${objects_judged} + 1")
      # "<object>: <file> <file> \" lines; a space inside a name is escaped.
      file(READ ${depfile} text)
      string(REPLACE "\\\n" " " text "${text}")
      string(REGEX REPLACE "^[^\n]*: " "" text "${text}")
      string(REPLACE "\\ " "<space>" text "${text}")
      string(REGEX MATCHALL "[^ \t\r\n]+" paths "${text}")
      list(FILTER paths INCLUDE REGEX "^([^/]|${tree_patterns})")
      foreach(path IN LISTS paths)
        string(REPLACE "<space>" " " path "${path}")
        judge_read("${path}" ${base})
      endforeach()
    endwhile()
  endforeach()
endif()

# A build that has compiled nothing yet has told nothing: the check must not pass on it.
if(objects_judged EQUAL 0)
  list(APPEND findings "${build_dir} holds no compiled object of a component: build it first")
endif()

# Checks the includes of the tree by the layering rule (cmake/LayerRule.cmake: what may not be
# linked may not be included either) and fails, naming each offence, when:
# - an object of a component read a file of a component its own may not link (one of a layer
#   above, one its layer's list names after it, or one a target of its own must never reach), a
#   tool's file (only the application's executable may), a file of the tree outside src/, or one
#   generated outside the components' build folders: the
#   includes as the compiler resolved them, from the build tool's dependency log
#   (cmake/CompiledIncludes.cmake, for a build of Ninja or Unix Makefiles);
# - a file under src/ that no build compiled includes such a header by its include lines;
# - an include is spelled otherwise than "<component>/<Header>.h" (as "libs/...", say, which
#   only an include folder over the layer folders can find);
# - any include of the tree (src/, tests/, tools/, fuzz/, bench/) climbs with "..";
# - a target under src/ compiles with or shows an include folder over or inside a layer above its
#   own, the tests or the tools, or compiles with a folder of the tree outside its own folder.
# Include lines are resolved as the compiler would (the including file's folder for a quoted
# one, then the target's include folders), and also from the layer folders, so a header that
# only a higher layer's sources include is held to the rule of the component it sits in.
#
#   cmake -DTABLE=<include table> [-DNINJA=<ninja>] -P cmake/CheckSourceIncludes.cmake
# The table (cmake/Layering.cmake, chengheng_write_include_table) names the tree, and for a
# configured build its dependency log.

cmake_minimum_required(VERSION 3.25)

if(NOT TABLE)
  message(FATAL_ERROR "usage: cmake -DTABLE=<include table> -P CheckSourceIncludes.cmake")
endif()
include(${TABLE})
# For chengheng_path_inside.
include(${CMAKE_CURRENT_LIST_DIR}/Layering.cmake)
# Found files are compared by their real paths.
set(given_source_dir ${source_dir})
set(given_build_dir ${build_dir})
file(REAL_PATH ${source_dir} source_dir)
file(REAL_PATH ${build_dir} build_dir)

set(src ${source_dir}/src)
set(findings "")
include(${CMAKE_CURRENT_LIST_DIR}/LayerRule.cmake)
# The table of a configured build names its dependency log; a Ninja build's is read with the
# build tool the table names, unless NINJA names another.
if(NOT NINJA AND dependency_log STREQUAL "ninja")
  set(NINJA ${build_tool})
endif()
if(NINJA OR dependency_log STREQUAL "depfiles")
  include(${CMAKE_CURRENT_LIST_DIR}/CompiledIncludes.cmake)
endif()

# Include folders, per component: what its targets compile with, then the layer folders.
foreach(component IN LISTS components)
  set(roots_${component} "")
  foreach(target IN LISTS targets_${component})
    list(APPEND roots_${component} ${compiled_${target}})
  endforeach()
  list(APPEND roots_${component} ${src} ${src}/libs ${src}/app)
  list(REMOVE_DUPLICATES roots_${component})
endforeach()

# --- Include folders of the targets under src/.
foreach(component IN LISTS components)
  list(APPEND above_${layer_${component}} ${src}/${component})
endforeach()
set(outside_components ${source_dir}/tests ${source_dir}/tools ${source_dir}/fuzz
  ${source_dir}/bench)
foreach(target IN LISTS targets)
  set(component ${component_${target}})
  set(layer ${layer_${component}})
  set(forbidden ${outside_components})
  foreach(other IN ITEMS platform libs app)
    if(rank_${other} GREATER rank_${layer})
      list(APPEND forbidden ${above_${other}})
    endif()
  endforeach()
  set(folders ${compiled_${target}} ${shown_${target}})
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${folder})
      continue()
    endif()
    file(REAL_PATH ${folder} real)
    chengheng_path_inside(${folder} ${source_dir} named)
    if(named STREQUAL "")
      set(named ${folder})
    endif()
    foreach(barred IN LISTS forbidden)
      chengheng_path_inside(${real} ${barred} under)
      chengheng_path_inside(${barred} ${real} over)
      if(NOT under STREQUAL "" OR NOT over STREQUAL "")
        file(RELATIVE_PATH barred_named ${source_dir} ${barred})
        list(APPEND findings
          "${target} (${layer}) sees ${barred_named} through its include folder ${named}")
        break()
      endif()
    endforeach()
    if(NOT folder IN_LIST shown_${target})
      chengheng_path_inside(${real} ${source_dir} in_tree)
      chengheng_path_inside(${real} ${build_dir} in_build)
      chengheng_path_inside(${real} ${src}/${component} in_own)
      chengheng_path_inside(${real} ${binary_dir_${target}} in_own_build)
      if((NOT in_tree STREQUAL "" OR NOT in_build STREQUAL "") AND in_own STREQUAL ""
         AND in_own_build STREQUAL "")
        list(APPEND findings
          "${target} compiles with the PRIVATE include folder ${named}, outside its own folder")
      endif()
    endif()
  endforeach()
endforeach()

# --- Includes of every file.

# What is wrong with an include of `text` by a file of `owner` that the compiler finds at `found`,
# beside the including file or not: a list of findings, each to follow the name of the including
# file. Where a build compiled the file, what it read was judged by the layering rule already
# (cmake/CompiledIncludes.cmake), and `links` is FALSE: only the spelling is left to judge.
function(judge owner text found beside links out)
  set(verdict "")
  file(REAL_PATH ${found} found)
  string(FIND "${found}" "${src}/" at)
  if(NOT at EQUAL 0 AND NOT links)
    set(${out} "" PARENT_SCOPE)
    return()
  elseif(NOT at EQUAL 0)
    # Generated headers (the build tree may lie inside the source tree) are the target's own.
    string(FIND "${found}" "${build_dir}/" in_build)
    string(FIND "${found}" "${source_dir}/" at)
    if(at EQUAL 0 AND NOT in_build EQUAL 0)
      file(RELATIVE_PATH named ${source_dir} ${found})
      set(verdict "includes ${text}, from ${named} outside src/")
    endif()
    set(${out} "${verdict}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(found_folder ${found} DIRECTORY)
  if(DEFINED owner_of_${found_folder})
    set(used "${owner_of_${found_folder}}")
  else()
    component_of(${found_folder} used)
    set(owner_of_${found_folder} "${used}" PARENT_SCOPE)
  endif()
  if(used STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH spelled ${src} ${found})
  string(REGEX REPLACE "^(libs|app)/" "" spelled "${spelled}")
  if(NOT (beside AND used STREQUAL owner) AND NOT text STREQUAL spelled)
    list(APPEND verdict "includes ${text}, which is spelled ${spelled}")
  endif()
  if(NOT links)
    set(why "")
  elseif(DEFINED refusal_${owner}_${used})
    set(why "${refusal_${owner}_${used}}")
  else()
    refusal(${owner} ${used} why)
    set(refusal_${owner}_${used} "${why}" PARENT_SCOPE)
  endif()
  if(NOT why STREQUAL "")
    list(APPEND verdict "includes ${text} of ${used}, which ${owner} may not link (${why})")
  endif()
  set(${out} "${verdict}" PARENT_SCOPE)
endfunction()

set(patterns "")
foreach(folder IN ITEMS src tests tools fuzz bench)
  foreach(extension IN ITEMS h hpp cpp cc c inc ipp)
    list(APPEND patterns ${source_dir}/${folder}/*.${extension})
  endforeach()
endforeach()
file(GLOB_RECURSE files ${patterns})

foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  if(NOT lines)
    continue()
  endif()
  file(RELATIVE_PATH named ${source_dir} ${file})
  get_filename_component(folder ${file} DIRECTORY)
  set(owner "")
  set(links TRUE)
  if(DEFINED read_${file})
    set(links FALSE)
  endif()
  string(FIND "${file}" "${src}/" at)
  if(at EQUAL 0)
    component_of(${folder} owner)
    if(owner STREQUAL "")
      list(APPEND findings "${named} is in no component folder")
      continue()
    endif()
  endif()
  foreach(line IN LISTS lines)
    string(REGEX MATCH "include[ \t]*([<\"])([^>\"]*)" _ "${line}")
    set(quoted ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    if(text MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND findings "${named} includes ${text}, a path that climbs with \"..\"")
    endif()
    if(owner STREQUAL "")
      continue()
    endif()
    # Found as the compiler finds it: a quoted include first beside the including file, then in
    # the include folders (which give the same answer to every file of the component).
    if(quoted STREQUAL "\"" AND EXISTS ${folder}/${text} AND NOT IS_DIRECTORY ${folder}/${text})
      judge(${owner} "${text}" ${folder}/${text} TRUE ${links} verdict)
    else()
      set(key "verdict_${owner}_${links}_${text}")
      if(NOT text MATCHES "^[A-Za-z0-9_./+-]+$")
        set(key "")
      endif()
      if(key AND DEFINED ${key})
        set(verdict "${${key}}")
      else()
        set(found "")
        foreach(root IN LISTS roots_${owner})
          if(EXISTS ${root}/${text} AND NOT IS_DIRECTORY ${root}/${text})
            set(found ${root}/${text})
            break()
          endif()
        endforeach()
        set(verdict "")
        if(NOT found STREQUAL "")
          judge(${owner} "${text}" ${found} FALSE ${links} verdict)
        endif()
        if(key)
          set(${key} "${verdict}")
        endif()
      endif()
    endif()
    foreach(finding IN LISTS verdict)
      list(APPEND findings "${named} ${finding}")
    endforeach()
  endforeach()
endforeach()

if(findings)
  list(REMOVE_DUPLICATES findings)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "Includes broken:\n  ${text}")
endif()
message(STATUS "Every include stays in its layer, below its component and inside the tree")

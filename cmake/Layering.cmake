# The layering table: every target of the build with its layer, its place in its layer's list
# and the targets it links, written at configure time for the check `make test` runs
# (cmake/CheckLayers.cmake, test "layering.links").
#
# Layers, bottom up: platform, libs, app (the folders of CHENGHENG_PLATFORM_DIRS,
# CHENGHENG_LIBRARY_DIRS and CHENGHENG_APP_DIRS, each list in dependency order); "tools" (the
# folders under tools/); "tests" (tests/, fuzz/, bench/). A target may also name targets it
# must never reach, directly or through others, in its property CHENGHENG_NEVER_LINKS.

# Every target made in `dir` and the folders below it.
function(chengheng_collect_targets dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    chengheng_collect_targets(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets a link entry names: the entry itself, or every target named anywhere inside a
# generator expression. A conditional link (`$<$<CONFIG:Debug>:model>`) is read as if its
# condition held, so no configuration can link up a layer unseen. Scope markers ("::@...")
# name none.
function(chengheng_link_names entries out)
  set(names "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^::@")
      continue()
    endif()
    set(candidates ${entry})
    if(entry MATCHES "\\$<")
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)?" candidates "${entry}")
    endif()
    foreach(candidate IN LISTS candidates)
      if(NOT TARGET ${candidate})
        continue()
      endif()
      get_target_property(aliased ${candidate} ALIASED_TARGET)
      if(aliased)
        set(candidate ${aliased})
      endif()
      list(APPEND names ${candidate})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The layer of a target made in `source_dir`, and the place of its folder in the layer's list
# ("-" where order does not matter). A folder under src/ that no list names is an error: every
# component must be placed in a layer.
function(chengheng_layer_of source_dir layer_out order_out)
  foreach(layer IN ITEMS PLATFORM LIBRARY APP)
    set(index 0)
    foreach(dir IN LISTS CHENGHENG_${layer}_DIRS)
      if(source_dir STREQUAL "${CMAKE_SOURCE_DIR}/src/${dir}")
        string(TOLOWER ${layer} name)
        if(name STREQUAL "library")
          set(name libs)
        endif()
        set(${layer_out} ${name} PARENT_SCOPE)
        set(${order_out} ${index} PARENT_SCOPE)
        return()
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  if(source_dir MATCHES "^${CMAKE_SOURCE_DIR}/tools(/|$)")
    set(${layer_out} tools PARENT_SCOPE)
  elseif(source_dir MATCHES "^${CMAKE_SOURCE_DIR}/src(/|$)")
    message(FATAL_ERROR "${source_dir} makes a target but is in no layer list of CMakeLists.txt")
  else()
    set(${layer_out} tests PARENT_SCOPE)
  endif()
  set(${order_out} "-" PARENT_SCOPE)
endfunction()

# chengheng_write_link_table(<file>): the table of every target made so far.
function(chengheng_write_link_table file)
  chengheng_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(text "# Written by cmake/Layering.cmake at configure time; read by cmake/CheckLayers.cmake.\n")
  set(listed "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    chengheng_layer_of(${source_dir} layer order)
    set(entries "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND entries ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND entries ${interface})
    endif()
    chengheng_link_names("${entries}" links)
    get_target_property(never ${target} CHENGHENG_NEVER_LINKS)
    if(NOT never)
      set(never "")
    endif()
    list(APPEND listed ${target})
    string(APPEND text "set(layer_${target} ${layer})\n" "set(order_${target} ${order})\n"
      "set(type_${target} ${type})\n" "set(links_${target} ${links})\n"
      "set(never_${target} ${never})\n")
  endforeach()
  string(APPEND text "set(targets ${listed})\n")
  file(WRITE ${file} "${text}")
endfunction()

# The path of `path` inside `root`, or "" when it lies outside.
function(chengheng_path_inside path root out)
  string(LENGTH "${root}/" length)
  string(SUBSTRING "${path}/" 0 ${length} head)
  if(head STREQUAL "${root}/")
    file(RELATIVE_PATH inside ${root} ${path})
    if(inside STREQUAL "")
      set(inside ".")
    endif()
    set(${out} ${inside} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The folders an include-directory entry names: the entry itself, or every absolute path inside
# a generator expression (read as if its condition held, as links are).
function(chengheng_include_folders entries out)
  set(folders "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "\\$<")
      string(REGEX MATCHALL "/[^;:<>$,]*" paths "${entry}")
      list(APPEND folders ${paths})
    else()
      list(APPEND folders ${entry})
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# chengheng_write_include_table(<file>): for the source scan of includes (cmake/CheckSourceIncludes.cmake,
# test "layering.sources"): each component folder under src/ with its layer and place, and each
# target made there with its folders, the include folders it compiles with and those it shows
# its users, and the targets it must never reach.
function(chengheng_write_include_table file)
  string(CONCAT text "# Written by cmake/Layering.cmake at configure time; read by "
    "cmake/CheckSourceIncludes.cmake.\n" "set(source_dir ${CMAKE_SOURCE_DIR})\nset(build_dir ${CMAKE_BINARY_DIR})\n")
  # What the compiler read is known from the build tool's dependency log: Ninja keeps one, and
  # under Unix Makefiles the compiler writes a dependency file per object. Other generators
  # keep none this check can read, and a build it cannot check is refused here, not passed.
  if(CMAKE_GENERATOR MATCHES "Ninja")
    string(APPEND text "set(dependency_log ninja)\nset(build_tool ${CMAKE_MAKE_PROGRAM})\n")
  elseif(CMAKE_GENERATOR MATCHES "Unix Makefiles" AND CMAKE_CXX_DEPENDS_USE_COMPILER)
    string(APPEND text "set(dependency_log depfiles)\n")
  else()
    message(FATAL_ERROR "The layering check judges what the compiler read by the build tool's "
      "dependency log, which this build cannot give under the generator \"${CMAKE_GENERATOR}\" "
      "(only Ninja keeps one, and Unix Makefiles when the compiler writes dependency files). "
      "Configure with -G Ninja (as `make build` does) or -G \"Unix Makefiles\".")
  endif()
  set(components "")
  foreach(dir IN LISTS CHENGHENG_SOURCE_DIRS)
    chengheng_layer_of(${CMAKE_SOURCE_DIR}/src/${dir} layer order)
    list(APPEND components ${dir})
    string(APPEND text "set(layer_${dir} ${layer})\nset(order_${dir} ${order})\n")
  endforeach()
  string(APPEND text "set(components ${components})\n")
  chengheng_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(listed "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    chengheng_path_inside(${source_dir} ${CMAKE_SOURCE_DIR}/src component)
    if(type STREQUAL "UTILITY" OR component STREQUAL "")
      continue()
    endif()
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(compiled "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(compiled ${target} INCLUDE_DIRECTORIES)
    endif()
    get_target_property(shown ${target} INTERFACE_INCLUDE_DIRECTORIES)
    chengheng_include_folders("${compiled}" compiled)
    chengheng_include_folders("${shown}" shown)
    get_target_property(never ${target} CHENGHENG_NEVER_LINKS)
    if(NOT never)
      set(never "")
    endif()
    list(APPEND listed ${target})
    string(APPEND text "set(component_${target} ${component})\n" "set(type_${target} ${type})\n"
      "set(binary_dir_${target} ${binary_dir})\n" "set(compiled_${target} ${compiled})\n"
      "set(shown_${target} ${shown})\n" "set(never_${target} ${never})\n"
      "list(APPEND targets_${component} ${target})\n")
  endforeach()
  string(APPEND text "set(targets ${listed})\n")
  file(WRITE ${file} "${text}")
endfunction()

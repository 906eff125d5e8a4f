# The layering rule, said once for the checks that read the tree by component: which component a
# file belongs to, why a component may not use another, and who may use a tool. Included by cmake/CheckLayers.cmake
# (the rule for a target's links) and cmake/CheckSourceIncludes.cmake (for what its files
# include), after their table, which names `components` with their `layer_` and `order_`, and
# `src`, the folder of the components.
#
# Layers rank platform < libs < app; inside a layer, its list in CMakeLists.txt is in dependency
# order, so a component may use only those the list names before it, and never what one of its
# targets' CHENGHENG_NEVER_LINKS names.

set(rank_platform 0)
set(rank_libs 1)
set(rank_app 2)

# Why something of `layer`, at `order` in its layer's list, may not use something of
# `used_layer` at `used_order` ("" when it may): the rule every layering check applies.
function(layer_refusal layer order used_layer used_order out)
  set(why "")
  if(rank_${used_layer} GREATER rank_${layer})
    set(why "a layer above its own")
  elseif(used_layer STREQUAL layer AND used_order GREATER order)
    set(why "its layer's list names it after")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# Why a target of `layer` and `type` may not use a tool ("" when it may): the tools (the fake
# course server, the picture set) are for the tests and the application's executable only.
function(tool_refusal layer type out)
  set(why "")
  if(NOT layer MATCHES "^(tests|tools)$" AND NOT (layer STREQUAL "app" AND type STREQUAL "EXECUTABLE"))
    set(why "only tests and the executable may")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED components)
  return()
endif()

# Component folders, deepest first, so a file is owned by the innermost one (httpengine/uiadditions
# inside httpengine).
set(by_depth "")
foreach(component IN LISTS components)
  string(REGEX REPLACE "[^/]" "" slashes "${component}")
  string(LENGTH "${slashes}" depth)
  list(APPEND by_depth "${depth}|${component}")
endforeach()
list(SORT by_depth ORDER DESCENDING)
list(TRANSFORM by_depth REPLACE "^[0-9]+\\|" "")

# The component a file of `folder` (under `src`) belongs to ("" when none does); remembered per
# folder.
function(component_of folder out)
  if(DEFINED owner_of_${folder})
    set(${out} ${owner_of_${folder}} PARENT_SCOPE)
    return()
  endif()
  set(found "")
  foreach(component IN LISTS by_depth)
    chengheng_path_inside(${folder} ${src}/${component} relative)
    if(NOT relative STREQUAL "")
      set(found ${component})
      break()
    endif()
  endforeach()
  set(owner_of_${folder} "${found}" PARENT_SCOPE)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Why `owner` may not use `used` ("" when it may).
function(refusal owner used out)
  set(why "")
  if(NOT owner STREQUAL used)
    layer_refusal(${layer_${owner}} ${order_${owner}} ${layer_${used}} ${order_${used}} why)
  endif()
  if(why STREQUAL "" AND NOT owner STREQUAL used)
    foreach(target IN LISTS targets_${owner})
      foreach(never IN LISTS never_${target})
        if(component_${never} STREQUAL used)
          set(why "${target} must never reach ${never}")
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

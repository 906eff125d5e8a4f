# The source scan of includes against a small tree made to break it: the sound tree passes, and
# each case adds to it one way around the include roots (a line of the table, a file, or both),
# which the scan must refuse with the findings it names.
#
#   cmake -DCHECK=<CheckSourceIncludes.cmake> -DSOUND=<SoundIncludes.cmake> -DWORK=<folder> -P ...

cmake_minimum_required(VERSION 3.25)
include(${SOUND})

# "<lines added to the table, & between>|<file added>|<its include>|<findings, & between>", with
# "@" for a double quote and "-" for nothing added.
set(cases
  # A newcomer's answer to "No such file": a PRIVATE folder over the application.
  "list(APPEND compiled_logging @TREE@/src/app)|src/libs/logging/Door.cpp|@model/Course.h@|logging compiles with the PRIVATE include folder src/app, outside its own folder&logging (libs) sees src/app/model through its include folder src/app&src/libs/logging/Door.cpp includes model/Course.h of app/model, which libs/logging may not link (a layer above its own)"
  # A relative path needs no root.
  "-|src/libs/logging/Door.cpp|@../../app/download/DownloadNotifications.h@|src/libs/logging/Door.cpp includes ../../app/download/DownloadNotifications.h, a path that climbs with @..@&of app/download, which libs/logging may not link (a layer above its own)"
  # A later component of the same layer, which the link check refuses as a link.
  "-|src/libs/sqlite/Door.cpp|@httpengine/HttpEngine.h@|src/libs/sqlite/Door.cpp includes httpengine/HttpEngine.h of libs/httpengine, which libs/sqlite may not link (its layer's list names it after)"
  "-|src/app/dao/Door.h|@net/NetworkEngine.h@|src/app/dao/Door.h includes net/NetworkEngine.h of app/net, which app/dao may not link (its layer's list names it after)"
  # The platform's root put back to src/, and a "libs/..." include.
  "set(compiled_platform_foundation @TREE@/src)&set(shown_platform_foundation @TREE@/src)|src/platform/foundation/Door.cpp|@libs/logging/LGLog.h@|platform_foundation (platform) sees src/libs/sqlite through its include folder src&src/platform/foundation/Door.cpp includes libs/logging/LGLog.h, which is spelled logging/LGLog.h&includes libs/logging/LGLog.h of libs/logging, which platform/foundation may not link (a layer above its own)"
  # The same doors, each alone.
  "-|src/libs/logging/Door.h|@model/Course.h@|src/libs/logging/Door.h includes model/Course.h of app/model, which libs/logging may not link (a layer above its own)"
  "-|src/libs/logging/Door.cpp|@libs/sqlite/SQLDatabase.h@|src/libs/logging/Door.cpp includes libs/sqlite/SQLDatabase.h, which is spelled sqlite/SQLDatabase.h"
  "list(APPEND compiled_logging @TREE@/src/libs/sqlite)|-|-|logging compiles with the PRIVATE include folder src/libs/sqlite, outside its own folder"
  "list(APPEND compiled_sqlite @TREE@/tests)&list(APPEND shown_sqlite @TREE@/tests)|-|-|sqlite (libs) sees tests through its include folder tests"
  "-|tests/libs/logging/Door.cpp|@../../../src/libs/logging/LGLog.h@|tests/libs/logging/Door.cpp includes ../../../src/libs/logging/LGLog.h, a path that climbs"
  # A component must never reach what one of its targets names.
  "-|src/libs/httpengine/Door.cpp|<platform/ui/View.h>|src/libs/httpengine/Door.cpp includes platform/ui/View.h of platform/ui, which libs/httpengine may not link (httpengine must never reach platform_ui)"
  "-|src/libs/Door.cpp|@sqlite/SQLDatabase.h@|src/libs/Door.cpp is in no component folder")

set(tree ${WORK}/tree)
set(failures "")

# Plants the sound tree with `extra_table` added to its table and `extra_file` (if not "-")
# holding `extra_include`, and runs the scan: its result and what it said.
function(run_scan extra_table extra_file extra_include result_out said_out)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/build/include-roots/platform)
  file(CREATE_LINK ${tree}/src/platform ${tree}/build/include-roots/platform/platform SYMBOLIC)
  set(files ${sound_files})
  if(NOT extra_file STREQUAL "-")
    list(APPEND files "${extra_file}|${extra_include}")
  endif()
  foreach(entry IN LISTS files)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 included)
    string(REPLACE "@" "\"" included "${included}")
    file(WRITE ${tree}/${path} "#pragma once\n#include ${included}\n")
  endforeach()
  set(table "${sound_table}")
  if(NOT extra_table STREQUAL "-")
    string(REPLACE "&" "\n" extra_table "${extra_table}")
    string(APPEND table "${extra_table}\n")
  endif()
  string(REPLACE "@TREE@" "${tree}" table "${table}")
  file(WRITE ${WORK}/table.cmake "${table}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${WORK}/table.cmake -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  set(${result_out} ${result} PARENT_SCOPE)
  set(${said_out} "${output}${error}" PARENT_SCOPE)
endfunction()

run_scan(- - - result said)
if(NOT result EQUAL 0)
  list(APPEND failures "the sound tree is refused: ${said}")
endif()

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 extra_table)
  list(GET parts 1 extra_file)
  list(GET parts 2 extra_include)
  list(GET parts 3 expected)
  run_scan("${extra_table}" ${extra_file} "${extra_include}" result said)
  # The scan's message wraps nothing, but cmake indents the lines of a fatal error.
  string(REGEX REPLACE "\n +" " " said "${said}")
  if(result EQUAL 0)
    list(APPEND failures "passed the scan: ${case}")
    continue()
  endif()
  string(REPLACE "&" ";" findings "${expected}")
  foreach(finding IN LISTS findings)
    string(REPLACE "@" "\"" finding "${finding}")
    string(FIND "${said}" "${finding}" at)
    if(at EQUAL -1)
      list(APPEND failures "no \"${finding}\" in: ${said}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

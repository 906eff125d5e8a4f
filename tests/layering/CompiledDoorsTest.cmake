# The layering check over what the compiler read, against a small project built to break it: the
# sound project passes, and every door below, planted all at once, must fail it with the finding
# its row names. Each door compiles: an include-root layout cannot stop any of them.
#
#   cmake -DCHECK=<CheckSourceIncludes.cmake> -DCMAKE_DIR=<cmake/> -DGENERATOR=<generator>
#         -DBUILD_TOOL=<its program> -DCXX=<compiler> -DWORK=<folder> -P CompiledDoorsTest.cmake
#
# The project is built with GENERATOR (Ninja or Unix Makefiles), whose dependency log the check
# must read. In the rows, "@" is a double quote, "^" a new line, "~" a backslash and "&" separates
# entries; a file whose content starts with "->" is a symbolic link to the file of the tree named
# after it. No file holds a semicolon, which would split a row.

cmake_minimum_required(VERSION 3.25)

# The sound project: each component "<folder>|<target>|<links>|<sources>" and its files.
set(components
  "platform/foundation|platform_foundation|-|Mutex.cpp"
  "libs/sqlite|sqlite|platform_foundation|SQLDatabase.cpp"
  "libs/logging|logging|sqlite|LGLog.cpp"
  "libs/httpengine|httpengine|logging|HttpEngine.cpp"
  "app/model|model|httpengine|Course.cpp")
set(sound_files
  "src/platform/foundation/Mutex.h=#pragma once"
  "src/platform/foundation/Mutex.cpp=#include @platform/foundation/Mutex.h@"
  "src/libs/sqlite/SQLDatabase.h=#pragma once^#include @platform/foundation/Mutex.h@"
  "src/libs/sqlite/SQLDatabase.cpp=#include @sqlite/SQLDatabase.h@^#include @sqlite/Schema.h@"
  "src/libs/sqlite/Schema.h.in=#pragma once^#include @platform/foundation/Mutex.h@"
  "src/libs/logging/LGLog.h=#pragma once^#include @sqlite/SQLDatabase.h@"
  "src/libs/logging/LGLog.cpp=#include @logging/LGLog.h@"
  "src/libs/httpengine/HttpEngine.h=#pragma once^#include @logging/LGLog.h@"
  "src/libs/httpengine/HttpEngine.cpp=#include @httpengine/HttpEngine.h@"
  "src/app/model/Course.h=#pragma once^#include @httpengine/HttpEngine.h@"
  "src/app/model/Course.cpp=#include @model/Course.h@"
  "src/app/model/Road.cpp=#include @@TREE@/tools/fake/FakeServer.h@^int main() {}"
  "tools/fake/FakeServer.h=#pragma once"
  "tests/CourseTest.cpp=#include @model/Course.h@^#include @sqlite/Schema.h@")
# A header the build generates in the component's own build folder is the component's own; the
# application's executable may read a tool's header; a test reads what it likes.
set(sound_lines
  "app/model|add_executable(road Road.cpp)&target_link_libraries(road PRIVATE model)"
  "libs/sqlite|configure_file(Schema.h.in generated/sqlite/Schema.h COPYONLY)&target_include_directories(sqlite PRIVATE \${CMAKE_CURRENT_BINARY_DIR}/generated)"
  "-|add_library(course_tests OBJECT tests/CourseTest.cpp)&target_link_libraries(course_tests PRIVATE model)&target_include_directories(course_tests PRIVATE \${CMAKE_BINARY_DIR}/src/libs/sqlite/generated)")

# "<door>|<files>|<component>|<lines for its CMakeLists>|<finding>"
set(engine "src/libs/httpengine/HttpEngine.h of libs/httpengine, which libs/sqlite may not link (its layer's list names it after)")
set(doors
  "a generated header that includes a later component|src/libs/sqlite/Settings.h.in=#include @httpengine/HttpEngine.h@&src/libs/sqlite/Configured.cpp=#include @sqlite/Settings.h@|libs/sqlite|configure_file(Settings.h.in generated/sqlite/Settings.h COPYONLY)&target_sources(sqlite PRIVATE Configured.cpp)|sqlite.dir/Configured.cpp.o (sqlite) reads ${engine}"
  "a generated source|-|libs/sqlite|file(WRITE \${CMAKE_CURRENT_BINARY_DIR}/Generated.cpp @#include ~@httpengine/HttpEngine.h~@@)&target_sources(sqlite PRIVATE \${CMAKE_CURRENT_BINARY_DIR}/Generated.cpp)|sqlite.dir/Generated.cpp.o (sqlite) reads ${engine}"
  "a source generated outside the components' build folders|-|libs/sqlite|file(WRITE \${CMAKE_BINARY_DIR}/elsewhere/Elsewhere.cpp @// generated@)&target_sources(sqlite PRIVATE \${CMAKE_BINARY_DIR}/elsewhere/Elsewhere.cpp)|Elsewhere.cpp.o (sqlite) reads build/elsewhere/Elsewhere.cpp, generated outside the build folders of the components"
  "a source outside src/|tests/Outside.cpp=// a test helper|libs/sqlite|target_sources(sqlite PRIVATE \${CMAKE_SOURCE_DIR}/tests/Outside.cpp)|Outside.cpp.o (sqlite) reads tests/Outside.cpp, outside src/"
  "a tool's header in a library|src/libs/logging/Tooled.cpp=#include @@TREE@/tools/fake/FakeServer.h@|libs/logging|target_sources(logging PRIVATE Tooled.cpp)|logging.dir/Tooled.cpp.o (logging) reads tools/fake/FakeServer.h of a tool: only tests and the executable may"
  "a header named by a macro|src/libs/sqlite/Named.cpp=#define H @httpengine/HttpEngine.h@^#include H|libs/sqlite|target_sources(sqlite PRIVATE Named.cpp)|sqlite.dir/Named.cpp.o (sqlite) reads ${engine}"
  "an absolute path|src/libs/logging/Absolute.cpp=#include @@TREE@/src/app/model/Course.h@|libs/logging|target_sources(logging PRIVATE Absolute.cpp)|logging.dir/Absolute.cpp.o (logging) reads src/app/model/Course.h of app/model, which libs/logging may not link (a layer above its own)"
  "a comment inside the directive|src/libs/sqlite/Commented.cpp=#include /* the engine */ @httpengine/HttpEngine.h@|libs/sqlite|target_sources(sqlite PRIVATE Commented.cpp)|sqlite.dir/Commented.cpp.o (sqlite) reads ${engine}"
  "a line continuation inside the directive|src/libs/sqlite/Continued.cpp=#include ~^  @httpengine/HttpEngine.h@|libs/sqlite|target_sources(sqlite PRIVATE Continued.cpp)|sqlite.dir/Continued.cpp.o (sqlite) reads ${engine}"
  "#import|src/libs/sqlite/Imported.cpp=#import @httpengine/HttpEngine.h@|libs/sqlite|target_sources(sqlite PRIVATE Imported.cpp)|sqlite.dir/Imported.cpp.o (sqlite) reads ${engine}"
  "a link to another component's file, included through a macro|src/libs/sqlite/Linked.h=->src/app/model/Course.h&src/libs/sqlite/Linked.cpp=#define L @sqlite/Linked.h@^#include L|libs/sqlite|target_sources(sqlite PRIVATE Linked.cpp)|sqlite.dir/Linked.cpp.o (sqlite) reads src/app/model/Course.h of app/model, which libs/sqlite may not link (a layer above its own)"
  "an .inl header|src/libs/sqlite/Detail.inl=#include @httpengine/HttpEngine.h@&src/libs/sqlite/Inlined.cpp=#include @sqlite/Detail.inl@|libs/sqlite|target_sources(sqlite PRIVATE Inlined.cpp)|sqlite.dir/Inlined.cpp.o (sqlite) reads ${engine}")

set(tree ${WORK}/tree)
set(build ${WORK}/build)

function(unescape text out)
  string(REPLACE "@TREE@" "${tree}" text "${text}")
  string(REPLACE "@" "\"" text "${text}")
  string(REPLACE "^" "\n" text "${text}")
  string(REPLACE "~" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes the files "<path>=<content>" of `entries` into the tree.
function(write_files entries)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} path)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 content)
    if(content MATCHES "^->(.*)")
      file(CREATE_LINK ${tree}/${CMAKE_MATCH_1} ${tree}/${path} SYMBOLIC)
      continue()
    endif()
    unescape("${content}" content)
    file(WRITE ${tree}/${path} "${content}\n")
  endforeach()
endfunction()

# Writes the project's CMakeLists files, each component's with `lines_<folder>` added.
function(write_project)
  set(top "cmake_minimum_required(VERSION 3.25)\nproject(doors CXX)\n")
  string(APPEND top "include(${CMAKE_DIR}/Layering.cmake)\ninclude(${CMAKE_DIR}/Chengheng.cmake)\n")
  set(dirs "")
  foreach(component IN LISTS components)
    string(REPLACE "|" ";" parts "${component}")
    list(GET parts 0 folder)
    list(GET parts 1 target)
    list(GET parts 2 links)
    list(GET parts 3 sources)
    list(APPEND dirs ${folder})
    set(text "chengheng_library(${target} SOURCES ${sources}")
    if(NOT links STREQUAL "-")
      string(APPEND text " DEPS ${links}")
    endif()
    string(APPEND text ")\n${lines_${folder}}")
    file(WRITE ${tree}/src/${folder}/CMakeLists.txt "${text}")
  endforeach()
  string(APPEND top "set(CHENGHENG_PLATFORM_DIRS platform/foundation)\n"
    "set(CHENGHENG_LIBRARY_DIRS libs/sqlite libs/logging libs/httpengine)\n"
    "set(CHENGHENG_APP_DIRS app/model)\nset(CHENGHENG_SOURCE_DIRS ${dirs})\n"
    "foreach(dir IN LISTS CHENGHENG_SOURCE_DIRS)\n  add_subdirectory(src/\${dir})\nendforeach()\n"
    "${lines_-}"
    "chengheng_write_include_table(\${CMAKE_BINARY_DIR}/includes.cmake)\n")
  file(WRITE ${tree}/CMakeLists.txt "${top}")
endfunction()

# Adds the CMake `entries` to the lines of `folder`'s CMakeLists ("-" for the top one).
macro(add_lines folder entries)
  foreach(entry IN LISTS ${entries})
    unescape("${entry}" entry)
    string(APPEND lines_${folder} "${entry}\n")
  endforeach()
endmacro()

# Configures and builds the project, then runs the check: its result and what it said.
function(build_and_check result_out said_out)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${BUILD_TOOL} -DCMAKE_CXX_COMPILER=${CXX}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the project does not build:\n${output}${error}")
  endif()
  # The table names the build's dependency log and the tool that reads it.
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${build}/includes.cmake -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  set(${result_out} ${result} PARENT_SCOPE)
  set(${said_out} "${output}${error}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(failures "")
write_files("${sound_files}")
foreach(entry IN LISTS sound_lines)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(GET parts 1 lines)
  string(REPLACE "&" ";" lines "${lines}")
  add_lines(${folder} lines)
endforeach()
write_project()
build_and_check(result said)
if(NOT result EQUAL 0)
  list(APPEND failures "the sound project is refused: ${said}")
endif()

foreach(door IN LISTS doors)
  string(REPLACE "|" ";" parts "${door}")
  list(GET parts 1 files)
  list(GET parts 2 folder)
  list(GET parts 3 lines)
  if(NOT files STREQUAL "-")
    string(REPLACE "&" ";" files "${files}")
    write_files("${files}")
  endif()
  string(REPLACE "&" ";" lines "${lines}")
  add_lines(${folder} lines)
endforeach()
write_project()
build_and_check(result said)
# cmake indents the lines of a fatal error.
string(REGEX REPLACE "\n +" " " said "${said}")
if(result EQUAL 0)
  list(APPEND failures "the project with every door passes the check")
endif()
foreach(door IN LISTS doors)
  string(REPLACE "|" ";" parts "${door}")
  list(GET parts 0 name)
  list(GET parts 4 finding)
  string(FIND "${said}" "${finding}" at)
  if(at EQUAL -1)
    list(APPEND failures "${name}: no \"${finding}\" in: ${said}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

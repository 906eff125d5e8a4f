# A small tree whose includes all keep the rule, as a table for cmake/CheckSourceIncludes.cmake
# ("@TREE@" is the folder CheckSourceIncludesTest.cmake plants it in) and its files, each
# "<path>|<its include>"; the cases of CheckSourceIncludesTest.cmake each add a way around the
# rule to it.
set(sound_files
  "src/platform/foundation/Mutex.h|<mutex>"
  "src/platform/foundation/Mutex.cpp|@platform/foundation/Mutex.h@"
  "src/platform/ui/View.h|@platform/foundation/Mutex.h@"
  "src/libs/sqlite/SQLDatabase.h|@platform/foundation/Mutex.h@"
  "src/libs/sqlite/SQLDatabase.cpp|@sqlite/proto/Schema.pb.h@"
  "build/src/libs/sqlite/generated/sqlite/proto/Schema.pb.h|<cstdint>"
  "src/libs/logging/LGLog.h|@sqlite/SQLDatabase.h@"
  "src/libs/httpengine/HttpEngine.h|@logging/LGLog.h@"
  "src/app/model/Course.h|@platform/foundation/Mutex.h@"
  "src/app/dao/CourseDAO.h|@model/Course.h@"
  "src/app/dao/CourseDAO.cpp|@sqlite/SQLDatabase.h@"
  "src/app/net/NetworkEngine.h|@httpengine/HttpEngine.h@"
  "src/app/net/NetworkEngine.cpp|@dao/CourseDAO.h@"
  "src/app/download/DownloadNotifications.h|@net/NetworkEngine.h@"
  "tests/libs/logging/LGLogTest.cpp|@logging/LGLog.h@"
  "tests/app/download/DownloadTest.cpp|@download/DownloadNotifications.h@")

set(sound_table [=[
set(source_dir @TREE@)
set(build_dir @TREE@/build)
set(components platform/foundation platform/ui libs/sqlite libs/logging libs/httpengine app/model
  app/dao app/net app/download)
set(layer_platform/foundation platform)
set(order_platform/foundation 0)
set(layer_platform/ui platform)
set(order_platform/ui 4)
set(layer_libs/sqlite libs)
set(order_libs/sqlite 0)
set(layer_libs/logging libs)
set(order_libs/logging 1)
set(layer_libs/httpengine libs)
set(order_libs/httpengine 2)
set(layer_app/model app)
set(order_app/model 0)
set(layer_app/dao app)
set(order_app/dao 2)
set(layer_app/net app)
set(order_app/net 5)
set(layer_app/download app)
set(order_app/download 6)
set(platform_roots @TREE@/build/include-roots/platform)
set(libs_roots ${platform_roots} @TREE@/src/libs)
set(app_roots ${libs_roots} @TREE@/src/app)
set(targets platform_foundation platform_ui sqlite logging httpengine model dao net download)
foreach(target IN LISTS targets)
  set(component_${target} platform/foundation)
  set(compiled_${target} ${platform_roots})
endforeach()
set(component_platform_ui platform/ui)
set(component_sqlite libs/sqlite)
set(component_logging libs/logging)
set(component_httpengine libs/httpengine)
set(component_model app/model)
set(component_dao app/dao)
set(component_net app/net)
set(component_download app/download)
foreach(target IN ITEMS sqlite logging httpengine)
  set(compiled_${target} ${libs_roots})
endforeach()
# A generated header in the build tree, which lies inside the source tree.
list(APPEND compiled_sqlite @TREE@/build/src/libs/sqlite/generated)
foreach(target IN ITEMS model dao net download)
  set(compiled_${target} ${app_roots})
endforeach()
foreach(target IN LISTS targets)
  set(shown_${target} ${compiled_${target}})
  set(binary_dir_${target} @TREE@/build/src/${component_${target}})
  list(APPEND targets_${component_${target}} ${target})
endforeach()
set(never_httpengine platform_ui)
set(never_dao platform_ui)
]=])

# Unity batches: the files of one folder compiled a few at a time as one
# translation unit, which instantiates the same JSON, Asio and GoogleTest code
# once per batch instead of once per file. Batch mates share one unit, so a
# file keeps its own helpers apart: in a namespace named after the file or in
# an unnamed namespace whose names no batch mate repeats, and it defines no
# macros that outlive it. CORVOLIN_UNITY=OFF compiles each file alone.
#
# ACROSS_FOLDERS (the test program): the files are batched in path order
# without regard to folders, 15 to a batch. Most test folders hold fewer than
# ten files, and every batch repeats the same GoogleTest, JSON and headless
# window code: two batches of ten as one unit take about 80% of the time.
option(CORVOLIN_UNITY "Compile sources in unity batches per folder" ON)
set(CORVOLIN_UNITY_BATCH 10)
set(CORVOLIN_UNITY_BATCH_ACROSS 15)
function(corvolin_unity_batches target)
  cmake_parse_arguments(U "ACROSS_FOLDERS" "" "" ${ARGN})
  set(sources ${U_UNPARSED_ARGUMENTS})
  set(size ${CORVOLIN_UNITY_BATCH})
  if(U_ACROSS_FOLDERS)
    list(SORT sources)
    set(size ${CORVOLIN_UNITY_BATCH_ACROSS})
  endif()
  set(folders)
  foreach(src ${sources})
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH dir ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(U_ACROSS_FOLDERS)
      set(key all)
    endif()
    list(APPEND folder_${key} ${src})
    list(APPEND folders ${key})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(key ${folders})
    # Batches of even size, in file order: a new file moves few others.
    list(LENGTH folder_${key} n)
    math(EXPR batches "(${n} + ${size} - 1) / ${size}")
    set(i 0)
    foreach(src ${folder_${key}})
      math(EXPR batch "${i} * ${batches} / ${n}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${key}_${batch})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  if(NOT CORVOLIN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # The compiler takes every file a batch includes for a header, and a type
  # of a header using an unnamed namespace's type would be a fault there.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

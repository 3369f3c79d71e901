# Fails the build on an include that runs against the folder order of src/,
# naming the file, the line and the include. Each folder has a rank; a file
# includes headers of its own folder and of folders of a lower rank only, so
# folders of one rank never include each other:
#
#   0  base                  clock, diagnostics, JSON, text, hooks, workers
#   1  platform              desktop facilities behind one interface each
#   2  framework             the web-view application framework
#   3  net                   the network layer: WebSocket client, loopback rule
#   4  store                 files, settings, HTTP client, metrics, languages
#   5  account  vocab        the session and records; the vocabulary
#   6  speech                the account service's speech client (+ Opus)
#   7  events                the events every module sends to the front end
#   8  os  voice             hotkeys, keys, paste, caret; utterance lanes
#   9  dictation             the take: capture, pipeline, the take dispatcher
#   10 notes  connectors     meetings; connector records and MCP
#   11 app                   the shell (and src/main.cpp)
#
# Within the low folders: platform/fake (scripted fakes) and framework/headless
# (the headless window backend) exist for the tests, so no file of the program
# includes them; helpers/<program> use base and platform only. A folder of
# src/ missing from the table fails the check until it is given a rank.
#
# Threads: only framework/ starts threads for the program (lifeline::start);
# `#include "base/workers.hpp"` and `std::thread` elsewhere in src/ fail the
# check. base/ and platform/, below the framework, keep their own threads:
# the worker registry itself, and threads that an object starts and joins.
# Run as: cmake -DROOT=<source dir> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

set(folder_ranks
  base=0 platform=1 framework=2 net=3 store=4 account=5 vocab=5 speech=6 events=7
  os=8 voice=8 dictation=9 notes=10 connectors=10 app=11)

function(rank_of folder out)
  set(rank "")
  foreach(entry ${folder_ranks})
    if(entry MATCHES "^${folder}=([0-9]+)$")
      set(rank ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# The lines of `path` that match `regex`, as "<line>" numbers (1-based).
function(lines_matching path regex out)
  file(READ ${path} text)
  # List separators and brackets in the source must not split or join lines.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${regex}")
      list(APPEND found ${number})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Whether `rel` (a file under src/ or helpers/) may include `header`; sets
# `why` to the reason when it may not.
function(check_include rel header out)
  set(why "")
  set(low_platform "^platform/(linux/)?[^/]+$")
  set(low_framework "^framework/(gtk/)?[^/]+$")
  if(rel MATCHES "^helpers/")
    if(NOT header MATCHES "^(base/|[^/]+$)" AND NOT header MATCHES "${low_platform}")
      set(why "helpers use base and platform only")
    endif()
  elseif(rel MATCHES "^src/main\\.cpp$" OR rel MATCHES "^src/([^/]+)/")
    set(from app)
    if(rel MATCHES "^src/([^/]+)/")
      set(from ${CMAKE_MATCH_1})
    endif()
    rank_of("${from}" from_rank)
    if(header MATCHES "^([^/]+)/")
      set(to ${CMAKE_MATCH_1})
    else()
      set(to "")
    endif()
    rank_of("${to}" to_rank)
    if(to_rank STREQUAL "")
      set(why "names no folder of src/")
    elseif(header MATCHES "^platform/fake/" AND NOT rel MATCHES "^src/platform/fake/")
      set(why "the platform fakes are for the tests")
    elseif(header MATCHES "^framework/headless/" AND NOT rel MATCHES "^src/framework/headless/")
      set(why "the headless backend is for the tests")
    elseif(to STREQUAL from)
      # Its own folder.
    elseif(to_rank GREATER_EQUAL from_rank)
      if(to_rank EQUAL from_rank)
        set(why "${from}/ and ${to}/ share rank ${from_rank} and may not include each other")
      else()
        set(why "${to}/ (rank ${to_rank}) is above ${from}/ (rank ${from_rank})")
      endif()
    elseif(to STREQUAL "platform" AND NOT header MATCHES "${low_platform}" AND NOT rel MATCHES "^src/platform/fake/")
      set(why "only platform/ and platform/linux/ are part of the program")
    elseif(to STREQUAL "framework" AND NOT header MATCHES "${low_framework}"
           AND NOT rel MATCHES "^src/framework/headless/")
      set(why "only framework/ and framework/gtk/ are part of the program")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

set(failures "")

# Every folder of src/ has a rank.
file(GLOB top LIST_DIRECTORIES true RELATIVE ${ROOT}/src ${ROOT}/src/*)
foreach(folder ${top})
  if(IS_DIRECTORY ${ROOT}/src/${folder})
    rank_of("${folder}" rank)
    if(rank STREQUAL "")
      string(APPEND failures "  src/${folder}/ has no rank in the folder order (cmake/check_layers.cmake)\n")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/src/*.inc ${ROOT}/helpers/*.cpp ${ROOT}/helpers/*.hpp)
foreach(rel ${files})
  file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    check_include(${rel} ${header} why)
    if(NOT why STREQUAL "")
      string(REPLACE "." "\\." quoted "${header}")
      lines_matching(${ROOT}/${rel} "^[ \t]*#[ \t]*include[ \t]*\"${quoted}\"" at)
      list(JOIN at "," at)
      string(APPEND failures "  ${rel}:${at}: #include \"${header}\": ${why}\n")
    endif()
  endforeach()

  # The one way to start a thread.
  if(rel MATCHES "^src/" AND NOT rel MATCHES "^src/(framework|base|platform)/")
    set(workers_include "#[ \t]*include[ \t]*\"base/workers\\.hpp\"")
    set(raw_thread "std::thread([^:a-zA-Z0-9_]|$)")
    file(STRINGS ${ROOT}/${rel} threads REGEX "${raw_thread}|${workers_include}")
    if(threads)
      lines_matching(${ROOT}/${rel} "${workers_include}" at)
      foreach(n ${at})
        string(APPEND failures "  ${rel}:${n}: includes base/workers.hpp: start threads with lifeline::start\n")
      endforeach()
      lines_matching(${ROOT}/${rel} "${raw_thread}" at)
      foreach(n ${at})
        string(APPEND failures "  ${rel}:${n}: std::thread outside framework/: start threads with lifeline::start\n")
      endforeach()
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes and threads that run against the folder order:\n${failures}"
    "(base < platform < framework < net < store < account, vocab < speech < events < os, voice < dictation"
    " < notes, connectors < app; helpers use base and platform; threads start in framework/)")
endif()

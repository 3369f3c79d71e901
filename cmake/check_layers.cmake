# Fails when a source file includes a header of a layer above its own.
#   base                      nothing but base
#   platform                  base
#   framework                 base and platform (the web-view framework starts
#                             programs through the platform's process layer)
#   net                       base, platform and framework (the network layer
#                             runs on the framework's runtime)
#   subsystem modules         base, framework, platform, net and each other
#   app                       everything below it
#   helpers/<program>         base and platform only
# The headless window backend and the platform fakes exist for the tests: no
# layer of the program includes them.
# Run as: cmake -DROOT=<source dir> -P check_layers.cmake

set(modules "store|account|os|dictation|vocab|notes|connectors|voice")
# The events pushed to the front end: every subsystem sends them, so they count
# as a module although they sit with the shell in app/.
set(events_header "app/events\\.hpp")

function(allowed_for rel out)
  if(rel MATCHES "^src/base/")
    set(pattern "^base/")
  elseif(rel MATCHES "^src/framework/headless/")
    set(pattern "^(base/|framework/|platform/(linux/)?[^/]+$)")
  elseif(rel MATCHES "^src/framework/")
    set(pattern "^(base/|framework/(gtk/)?[^/]+$|platform/(linux/)?[^/]+$)")
  elseif(rel MATCHES "^src/net/")
    set(pattern "^(base/|framework/[^/]+$|platform/(linux/)?[^/]+$|net/[^/]+$)")
  elseif(rel MATCHES "^src/platform/fake/")
    set(pattern "^(base|platform)/")
  elseif(rel MATCHES "^src/platform/")
    set(pattern "^(base/|platform/(linux/)?[^/]+$)")
  elseif(rel MATCHES "^src/(${modules})/" OR rel MATCHES "^src/app/events\\.(c|h)pp$")
    set(pattern "^(base/|framework/(gtk/)?[^/]+$|platform/(linux/)?[^/]+$|net/[^/]+$|(${modules})/|${events_header}$)")
  elseif(rel MATCHES "^src/app/" OR rel STREQUAL "src/main.cpp")
    set(pattern "^(base/|framework/(gtk/)?[^/]+$|platform/(linux/)?[^/]+$|net/[^/]+$|(${modules})/|app/)")
  elseif(rel MATCHES "^helpers/")
    set(pattern "^(base/|platform/(linux/)?[^/]+$|[^/]+$)")
  else()
    set(pattern "")
  endif()
  set(${out} "${pattern}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/helpers/*.cpp ${ROOT}/helpers/*.hpp)
set(failures "")
foreach(rel ${files})
  allowed_for(${rel} pattern)
  if(pattern STREQUAL "")
    continue()
  endif()
  file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "${pattern}")
      string(APPEND failures "  ${rel}: #include \"${header}\" reaches a layer above its own\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that run against the layers:\n${failures}"
    "(base < framework, platform < net < subsystem modules < app; helpers use base and platform)")
endif()

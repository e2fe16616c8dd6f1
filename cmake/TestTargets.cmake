# Writes to OUT, one a line, the paths in a configured build tree that the tests carrying one
# label name in their command or environment (their executables and the helper programs
# they are handed), relative to the tree:
#   cmake -DDIR=<build tree> -DLABEL=<label> -DOUT=<file> -P TestTargets.cmake
# scripts/build.sh builds just those in a tree that runs only that label, so nothing that
# tree never runs is compiled. What an executable links or depends on comes with it.
if(NOT DIR OR NOT LABEL OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DDIR=<build tree> -DLABEL=<label> -DOUT=<file> -P TestTargets.cmake")
endif()
cmake_policy(VERSION 3.25)
get_filename_component(DIR "${DIR}" ABSOLUTE)

# The generated CTestTestfile.cmake files are read with CTest's own commands replaced.
function(subdirs)
  foreach(sub ${ARGN})
    include("${CMAKE_CURRENT_LIST_DIR}/${sub}/CTestTestfile.cmake" OPTIONAL)
  endforeach()
endfunction()

function(add_test name)
  set_property(GLOBAL PROPERTY "quorvale_words_${name}" ${ARGN})
endfunction()

# Each property's value is one argument (a list), so the arguments are read one by one.
function(set_tests_properties)
  set(names "")
  set(labels "")
  set(words "")
  set(i 0)
  while(i LESS ARGC AND NOT ARGV${i} STREQUAL "PROPERTIES")
    list(APPEND names "${ARGV${i}}")
    math(EXPR i "${i} + 1")
  endwhile()
  math(EXPR i "${i} + 1")
  while(i LESS ARGC)
    set(key "${ARGV${i}}")
    math(EXPR i "${i} + 1")
    set(value "${ARGV${i}}")
    math(EXPR i "${i} + 1")
    if(key STREQUAL "LABELS")
      set(labels "${value}")
    elseif(key STREQUAL "ENVIRONMENT" OR key STREQUAL "REQUIRED_FILES")
      list(APPEND words ${value})
    endif()
  endwhile()
  if(NOT LABEL IN_LIST labels)
    return()
  endif()
  foreach(name ${names})
    get_property(command GLOBAL PROPERTY "quorvale_words_${name}")
    set_property(GLOBAL APPEND PROPERTY quorvale_selected ${command} ${words})
  endforeach()
endfunction()

include("${DIR}/CTestTestfile.cmake")

get_property(selected GLOBAL PROPERTY quorvale_selected)
set(paths "")
foreach(word ${selected})
  # An environment entry names its path after the "=".
  string(REGEX REPLACE "^[A-Za-z_][A-Za-z0-9_]*=" "" word "${word}")
  string(FIND "${word}" "${DIR}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH rel "${DIR}" "${word}")
    list(APPEND paths "${rel}")
  endif()
endforeach()
list(REMOVE_DUPLICATES paths)
list(SORT paths)
list(JOIN paths "\n" text)
file(WRITE "${OUT}" "${text}\n")

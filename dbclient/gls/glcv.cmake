# Code-set converters of the locale library: sources of the gls library kept apart from
# the rest of its list, and the conversion objects 8859-1 <-> UTF-8 the build writes
# into the product tree (gls/cv9), described from Python's codecs (tools/gls/mkcvo.py)
# and written by cvocomp in the library's own table form.
target_sources(gls PRIVATE ${CMAKE_SOURCE_DIR}/dbclient/gls/glcv.cpp)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_executable(cvocomp ${CMAKE_SOURCE_DIR}/tools/gls/cvocomp.cpp)
target_link_libraries(cvocomp PRIVATE gls)

set(GLCV_TREE ${CMAKE_BINARY_DIR}/gls/cv9)
set(GLCV_FILES)
# source, target, file (target code-set number then source, four hex digits each)
foreach(pair "8859-1;utf8;e01c0333" "utf8;8859-1;0333e01c")
  list(GET pair 0 src)
  list(GET pair 1 tgt)
  list(GET pair 2 file)
  set(desc ${CMAKE_BINARY_DIR}/tools/gls/${file}.txt)
  add_custom_command(
    OUTPUT ${GLCV_TREE}/${file}.cvo
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools/gls ${GLCV_TREE}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gls/mkcvo.py ${src} ${tgt} > ${desc}
    COMMAND cvocomp ${desc} ${GLCV_TREE}/${file}.cvo
    DEPENDS cvocomp ${CMAKE_SOURCE_DIR}/tools/gls/mkcvo.py
    COMMENT "Conversion object ${src} to ${tgt}"
    VERBATIM)
  list(APPEND GLCV_FILES ${GLCV_TREE}/${file}.cvo)
endforeach()
add_custom_target(gls_cvofiles ALL DEPENDS ${GLCV_FILES})

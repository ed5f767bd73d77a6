# crm_layer_check(library): a program holding every object of the static
# library, linked against only what the library itself links. A call from
# the library into a layer it does not link (a layer above it) is then an
# undefined reference, and the build fails here rather than linking by luck
# of order in a program that has both.
function(crm_layer_check library)
  set(main ${CMAKE_CURRENT_BINARY_DIR}/${library}_layer_check.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_executable(${library}_layer_check ${main})
  target_link_libraries(${library}_layer_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()

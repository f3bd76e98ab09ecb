# Tables of testdata/embed for embed_test.cpp: one taken at configure time,
# one produced by a build step, as the front end's files are.
qv_embed_folder(TARGET qv_base_test NAME EmbedFixtureFS NAMESPACE qv::base::testing
                DIR testdata/embed EXCLUDE "\\.skip$")

file(GLOB_RECURSE embed_fixture CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/embed/*)
set(embed_built ${CMAKE_CURRENT_BINARY_DIR}/embed_built)
add_custom_command(
  OUTPUT ${embed_built}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${embed_built}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/testdata/embed ${embed_built}
  COMMAND ${CMAKE_COMMAND} -E touch ${embed_built}.stamp
  DEPENDS ${embed_fixture}
  VERBATIM)
qv_embed_folder(TARGET qv_base_test NAME EmbedBuiltFS NAMESPACE qv::base::testing
                DIR ${embed_built} AT_BUILD DEPENDS ${embed_built}.stamp)

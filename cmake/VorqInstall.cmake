# `cmake --install <build> --prefix P`: the public headers, both libraries, a CMake package
# (find_package(vorq_md_api 2.2 CONFIG) gives vorq_md_api::vorq_md_api and
# vorq_md_api::vorq_md_api_static), a pkg-config file and the programs. Everything installed is
# relocatable: the package files find the prefix from where they lie.
include(CMakePackageConfigHelpers)

set(VORQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorq_md_api)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set_target_properties(vorq_md_api_static PROPERTIES EXPORT_NAME vorq_md_api_static)
install(TARGETS vorq_md_api vorq_md_api_static EXPORT vorq_md_apiTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT vorq_md_apiTargets NAMESPACE vorq_md_api:: DESTINATION ${VORQ_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorq_md_apiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vorq_md_apiConfig.cmake INSTALL_DESTINATION ${VORQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorq_md_apiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorq_md_apiConfig.cmake
              ${PROJECT_BINARY_DIR}/vorq_md_apiConfigVersion.cmake
        DESTINATION ${VORQ_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own directory (${pcfiledir}).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "vorq_md_api installs relocatably: give CMAKE_INSTALL_LIBDIR and "
                      "CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
file(RELATIVE_PATH VORQ_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VORQ_PC_TO_PREFIX "${VORQ_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorq_md_api.pc.in ${PROJECT_BINARY_DIR}/vorq_md_api.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorq_md_api.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(program vorq_md_api_demo vorq_feed_sender vorq_auth_server)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# cmake --install: the command line, liblimn (shared and static), the public headers, limn.pc
# and the CMake package (find_package(limn) gives limn::limn and limn::limn_static).
include(CMakePackageConfigHelpers)

set(_targets limn limn_static)
if(TARGET limn_cli)
  install(TARGETS limn_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS ${_targets} EXPORT limnTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/limn
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT limnTargets NAMESPACE limn:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/limn)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/limnConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/limnConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/limn)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/limnConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/limnConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/limnConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/limn)
file(RELATIVE_PATH LIMN_PC_UP ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/limn.pc.in ${CMAKE_CURRENT_BINARY_DIR}/limn.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/limn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/limn
        OPTIONAL)

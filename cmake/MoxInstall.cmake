include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(mox_installed_targets mox mox-gp templating)
# Literal optimisation, when Eigen was found; Eigen stays a build-time need.
if(TARGET mox-gp-literals)
  list(APPEND mox_installed_targets mox-gp-literals)
endif()
install(TARGETS ${mox_installed_targets}
        EXPORT moxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lib/mox-gp/include/
                  ${PROJECT_SOURCE_DIR}/lib/mox-gp/lib/mox/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(MOX_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mox)
install(EXPORT moxTargets NAMESPACE mox:: DESTINATION ${MOX_CONFIG_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/moxConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/moxConfig.cmake
                              INSTALL_DESTINATION ${MOX_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/moxConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/moxConfig.cmake ${PROJECT_BINARY_DIR}/moxConfigVersion.cmake
        DESTINATION ${MOX_CONFIG_DIR})

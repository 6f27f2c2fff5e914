include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(mox_installed_targets mox mox-gp templating)
# The optional libraries that were built, with what the package config must
# find again for a client: Eigen stays a build-time need of literal
# optimisation, SLEEF's library and MPI are linked by clients of static
# libraries.
set(MOX_INSTALLED_LITERALS OFF)
set(MOX_INSTALLED_SLEEF OFF)
set(MOX_INSTALLED_MPI OFF)
if(TARGET mox-gp-literals)
  list(APPEND mox_installed_targets mox-gp-literals)
  set(MOX_INSTALLED_LITERALS ON)
endif()
if(TARGET mox-gp-sleef)
  list(APPEND mox_installed_targets mox-gp-sleef)
  set(MOX_INSTALLED_SLEEF ON)
endif()
if(TARGET mox-gp-mpi)
  list(APPEND mox_installed_targets mox-gp-mpi)
  set(MOX_INSTALLED_MPI ON)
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

# The package that find_package(CourseEngine) loads: the target CourseEngine::CourseEngine, which
# brings the client's base library and core engine its public headers name (CourseEngine::OrvBase,
# CourseEngine::OrvCoreEngine), and the server proxy a client hands its transport to
# (CourseEngine::ORVServerProxy); they need Qt 5 Core and Gui and threads on the user's side.
include(CMakePackageConfigHelpers)

set(COURSEENGINE_QT_VERSION 5.15)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/CourseEngine)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CourseEngineConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CourseEngineConfig.cmake
    INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CourseEngineConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)

install(EXPORT CourseEngineTargets NAMESPACE CourseEngine:: DESTINATION ${package_dir})
install(FILES ${PROJECT_BINARY_DIR}/CourseEngineConfig.cmake ${PROJECT_BINARY_DIR}/CourseEngineConfigVersion.cmake
    DESTINATION ${package_dir})

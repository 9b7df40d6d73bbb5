# Start-up probes: the converter's window and a minimal Qt Widgets window, built the same way.
add_executable(startup_probe_app ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_compile_definitions(startup_probe_app PRIVATE RASTREL_STARTUP_APP)
target_link_libraries(startup_probe_app PRIVATE rastrel_app_lib rastrel_build_options)
add_executable(startup_probe_minimal ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe_minimal PRIVATE Qt6::Widgets rastrel_build_options)

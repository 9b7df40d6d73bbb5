# The window's log-pane benchmark (app_log_bench.cpp): a burst of child output through the real
# run command and worker. Prints timings; not a test.
add_executable(app_log_bench ${CMAKE_CURRENT_LIST_DIR}/app_log_bench.cpp)
target_link_libraries(app_log_bench PRIVATE rastrel_app_lib rastrel_build_options)

# picvault_windows_resources(TARGET DESCRIPTION): gives a Windows program its icon, its manifest
# (the common controls 6.0.0.0, asInvoker, per-monitor DPI awareness) and its version resource.
function(picvault_windows_resources target description)
  set(PROGRAM_NAME ${target})
  set(PROGRAM_DESCRIPTION "${description}")
  set(PROGRAM_ICON ${PROJECT_SOURCE_DIR}/assets/icons/picvault.ico)
  set(PROGRAM_MANIFEST ${PROJECT_SOURCE_DIR}/assets/windows/picvault.manifest)
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/assets/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${PROGRAM_ICON} ${PROGRAM_MANIFEST})
endfunction()

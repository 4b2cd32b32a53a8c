# Builds the web interface into OUT with Vite (cmake -P). The packages come
# from the lock file; a checkout that has not installed them yet gets them
# here, as scripts/setup.sh would.
if(NOT EXISTS ${LAUNCHER}/node_modules/.bin/vite)
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${LAUNCHER} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${LAUNCHER}; run scripts/setup.sh")
  endif()
endif()
execute_process(COMMAND ${LAUNCHER}/node_modules/.bin/vite build --logLevel warn --outDir ${OUT} --emptyOutDir
                WORKING_DIRECTORY ${LAUNCHER} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the web build failed")
endif()

# Builds the web interface into OUT with Vite (cmake -P). The packages come
# from the lock file; a checkout that has not installed them yet gets them
# here, as scripts/setup.sh would. The Node.js that setup.sh installed in
# NODE_TOOLS, where the system's is too old, comes first on PATH, whoever
# started the build.
if(EXISTS ${NODE_TOOLS}/node_modules/.bin/node)
  set(ENV{PATH} "${NODE_TOOLS}/node_modules/.bin:$ENV{PATH}")
endif()
execute_process(COMMAND node ${NODE_TOOLS}/check.mjs RESULT_VARIABLE rc OUTPUT_VARIABLE range
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  execute_process(COMMAND node --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(FATAL_ERROR "the web build needs Node.js ${range} (found '${version}'); run scripts/setup.sh")
endif()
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

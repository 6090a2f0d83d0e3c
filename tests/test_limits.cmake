# Every test registered with CTest: a timeout, and the test program's own
# deadline below it, at which a hanging test ends itself, says what it was
# waiting for and removes its folders (a timeout's kill would leave them).
set(TARVEL_TEST_TIMEOUT 300)
math(EXPR TARVEL_TEST_DEADLINE "${TARVEL_TEST_TIMEOUT} - 30")
set(TARVEL_TEST_LIMITS TIMEOUT ${TARVEL_TEST_TIMEOUT}
  ENVIRONMENT TARVEL_TEST_DEADLINE=${TARVEL_TEST_DEADLINE})

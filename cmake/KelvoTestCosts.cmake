# The longest tests run first: ctest starts tests in the order of their COST,
# highest first, and on a fresh tree (no cost data of an earlier run yet) that
# is the only order it has. Otherwise a long test that happens to be declared
# late runs at the end of the suite alone, one core idle beside it.
#
# KELVO_TEST_COSTS: a test's name, then its seconds in the normal build and
# under the sanitizers (0: not built there), measured on a 4-core run; only
# their order counts. A test not named here runs after these, in the order
# it is declared: name a new test here once it takes more than a few seconds.
include_guard(GLOBAL)

set(KELVO_TEST_COSTS
  zandrel_zr1xIndexEngine_test                    12  85
  zandrel_zrsvWrites_spill                         4  78
  zandrel_zrsvWrites_test                         14  73
  zandrel_zrsvServerProgram_floods                47  59
  zandrel_zrsvChosenRows_test                     17  51
  zandrel_zrsvWrites_killed                        2  47
  zandrel_zrreDifferential_test                   12  43
  zandrel_zr1xJournal_test                         6  42
  zandrel_zrsvAfterSessions_test                  23  40
  zandrel_zrsvServerProgram_elsewhere             33  36
  zandrel_zrsqlSelectCorpus_select4               27  34
  zandrel_zrsqlSelectCorpus_select3                3  32
  zandrel_zrsqlLogicTest_test                      2  31
  zandrel_zrsvServerProgram_hostile               30  31
  zandrel_zr1xLargeTable_test                      6  29
  zandrel_zrsvLongRequests_test                   27  28
  zandrel_zrsqlCorpusIndexBetween_test             9  25
  zandrel_zrsvServerBackup_test                    7  25
  zandrel_zrsvServerProgram_guessers              20  25
  zandrel_zrsvServerProgram_test                  21  23
  zandrel_zrsvServerProgram_slots                 14  20
  zandrel_zrsqlJoins_test                          1  15
  zandrel_zrsqlCorpusSelect5_test                  3  15
  database_dbfoundserver_test                     14   0
  zandrel_zrtwDiscovery_test                      13  14
  zandrel_zrsqlStatementMemory_test                0  13
  zandrel_zrsqlSelectCorpus_select2                1  13
  zandrel_zrsvFullDisk_test                        2  13
  zandrel_zrsqlSelectCorpus_select1                1  12
  zandrel_zrsqlCorpusIndexInPart3_test             2  12
  zandrel_zrreTwoClients_test                      1  12
  dravik_randomwalk_test                           5  12
  zandrel_zrsvSessionMemory_test                   2  12
  database_dbstalledserver_test                   11   0
  zandrel_zrsvOwnerAmongRetries_test               5  11
  database_dbserver_test                          11   0
  zandrel_zrsqlPlanBounds_test                     1  11
  zandrel_zrsqlCorpusIndexOrderby_test             2   9
  zandrel_zrsvTempStorage_test                    13   9
  zandrel_zrsqlCorpusIndexInPart2_test             2   8
  zandrel_zrsqlCorpusIndexInPart4_test             2   8
  zandrel_zrptStalledServer_test                   6   7
  kelvo_users_test                                 6   0
  output_reports_test                              5   0
  database_dblogin_test                            5   0)

# Gives each test of the calling directory that the table names its COST;
# kelvo_add_tests defers it to the end of the directory, so that the tests
# added after it there (groups of a file's cases, seeds) have theirs too.
function(kelvo_set_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  set(column 1)
  if(KELVO_SANITIZE)
    set(column 2)
  endif()
  list(LENGTH KELVO_TEST_COSTS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    list(GET KELVO_TEST_COSTS ${i} test)
    if(test IN_LIST tests)
      math(EXPR at "${i} + ${column}")
      list(GET KELVO_TEST_COSTS ${at} seconds)
      set_tests_properties(${test} PROPERTIES COST ${seconds})
    endif()
  endforeach()
endfunction()

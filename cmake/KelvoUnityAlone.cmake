# Files that compile on their own, outside their target's batches (see
# KELVO_UNITY_BUILD): each defines a file-local name (in an unnamed namespace,
# static, or an unnamed enum's constant) that another file of its target
# defines too, so in one batch the two would clash or, worse, a call could
# quietly reach the other file's overload. scripts/unity-names lists such
# names from a build without batches; a new file-local name should be unique
# in its target, or its file listed here.
function(kelvo_compile_alone target)
  if(TARGET ${target})
    foreach(file ${ARGN})
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${file})
        message(SEND_ERROR "kelvo_compile_alone: ${file} does not exist")
      endif()
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

kelvo_compile_alone(dravik_core
  source/Kelvo/analysis/ChartXML.cpp
  source/Kelvo/report/KelvoDat.cpp
  source/Kelvo/report/ReportTemplate.cpp
  source/dravik/ProjFrm.cpp
  source/dravik/analysis/ConsWiz.cpp
  source/dravik/analysis/GoalSeekTradFrm.cpp
  source/dravik/database/DBAdminFrm.cpp
  source/dravik/database/DBCashflowFrm.cpp
  source/dravik/database/DBDialogFrm.cpp
  source/dravik/database/DBExportPISCESFrm.cpp
  source/dravik/database/DBMainDat.cpp
  source/dravik/database/DBRevisions.cpp
  source/dravik/database/DataAware.cpp
  source/dravik/database/FileImport.cpp
  source/dravik/editors/OptFrm.cpp
  source/dravik/editors/TenFrm.cpp
  source/dravik/output/DesignerFrm.cpp)
kelvo_compile_alone(kelvodll_core
  kelvodll/src/Projection.cpp)
kelvo_compile_alone(zandrel
  Zandrel1/sql/zrsqlGrouping.cpp
  Zandrel1/sql/zrsqlKeyRelations.cpp
  Zandrel1/sql/zrsqlRowBuilder.cpp
  Zandrel1/sql/zrsqlSelectExec.cpp
  Zandrel1/sql/zrsqlTableKeys.cpp
  Zandrel1/sql/zrsqlValues.cpp
  Zandrel1/storage/zr1xFileHeader.cpp
  Zandrel1/storage/zr1xIndexEngine.cpp
  Zandrel1/storage/zr1xJournal.cpp
  Zandrel1/storage/zr1xKeys.cpp
  Zandrel1/storage/zr1xRecordEngine.cpp
  Zandrel1/storage/zr1xStreamEngine.cpp
  Zandrel1/storage/zr1xTableCheck.cpp
  Zandrel1/storage/zrllCollation.cpp
  Zandrel1/storage/zrsdConvert.cpp
  Zandrel1/storage/zrsdDataDictionary.cpp
  Zandrel1/storage/zrsdRecordBuffer.cpp
  Zandrel1/storage/zrsrSubEngine.cpp)

# Precompiled headers for the two targets of many translation units, the
# program's code (dravik_core) and the database engine (zandrel): the
# standard library's and Qt's headers that most of their files include are
# parsed once for the target instead of once per batch (see
# KELVO_UNITY_BUILD) and per file compiled alone. Smaller targets, the test
# programs among them, gain less than their header costs to build. Every file
# still includes what it uses, so a tree built without them
# (KELVO_PRECOMPILED_HEADERS=OFF) compiles as well.
include_guard(GLOBAL)

option(KELVO_PRECOMPILED_HEADERS "Precompile the standard and Qt headers of the program's code and the engine" ON)

set(KELVO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept>
  <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(KELVO_PCH_QT
  <QAction> <QApplication> <QByteArray> <QCheckBox> <QComboBox> <QDate> <QDateTime> <QDialog>
  <QDialogButtonBox> <QDir> <QFile> <QFileInfo> <QFormLayout> <QGridLayout> <QGroupBox> <QHBoxLayout> <QHash>
  <QHeaderView> <QKeyEvent> <QLabel> <QLineEdit> <QListWidget> <QMap> <QMenu> <QMenuBar> <QPainter>
  <QPlainTextEdit> <QPointer> <QProgressBar> <QPushButton> <QRadioButton> <QRegularExpression> <QSpinBox>
  <QString> <QStringList> <QStyle> <QTabWidget> <QTableView> <QTemporaryDir> <QToolBar> <QVBoxLayout>
  <QVariant> <QWidget>)

# kelvo_precompile(<target> [QT]): the standard headers above, with QT also
# the Qt ones, precompiled for <target> (when it exists).
function(kelvo_precompile target)
  cmake_parse_arguments(ARG "QT" "" "" ${ARGN})
  if(NOT KELVO_PRECOMPILED_HEADERS OR NOT TARGET ${target})
    return()
  endif()
  set(headers ${KELVO_PCH_STD})
  if(ARG_QT)
    list(APPEND headers ${KELVO_PCH_QT})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

kelvo_precompile(dravik_core QT)
kelvo_precompile(zandrel)

// Chart definition files, the delivered charts over a valuation worked out
// by hand, the marks styles, and the chart window with its setup and series
// dialogs.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "AnalysisFixture.h"
#include "CalcProblem.h"
#include "KelvoDat.h"
#include "OutputSteps.h"
#include "ChartData.h"
#include "ChartFrm.h"
#include "ChartRenderer.h"
#include "ChartSeriesFrm.h"
#include "ChartSetupFrm.h"
#include "ChartWidget.h"
#include "ChartXML.h"
#include "Folders.h"

namespace {

using kchart::MarksStyle;
using kchart::SeriesKind;
using kchart::TChart;

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteText(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

QString DeliveredCharts() { return qEnvironmentVariable("KELVO_SOURCE_DIR") + "/charts/"; }

const char* const kDelivered[] = {"grossvsnet",   "captypecurrent", "captypeerv", "captypevalue",
                                  "tenantcurrent", "tenanterv",      "ageprofile", "ageprofileb"};

// $TMPDIR set to `path` for the life of the object.
class ChartsTmpdir {
 public:
  explicit ChartsTmpdir(const QString& path)
      : m_old(qgetenv("TMPDIR")), m_had(qEnvironmentVariableIsSet("TMPDIR")) {
    qputenv("TMPDIR", QFile::encodeName(path));
  }
  ~ChartsTmpdir() {
    if (m_had)
      qputenv("TMPDIR", m_old);
    else
      qunsetenv("TMPDIR");
  }
  ChartsTmpdir(const ChartsTmpdir&) = delete;
  ChartsTmpdir& operator=(const ChartsTmpdir&) = delete;

 private:
  QByteArray m_old;
  bool m_had;
};

class ChartsTest : public AnalysisTest {
 protected:
  QString Temp(const QString& name) { return m_sandbox.Path("home/" + name); }
};

TEST_F(ChartsTest, FilesRoundTripByteForByte) {
  TChart chart;
  chart.title = "Rent by Cap Type";
  int style = 0;
  for (SeriesKind kind : {SeriesKind::Pie, SeriesKind::Line, SeriesKind::Bar}) {
    kchart::TSeries& s = chart.AddSeries(QString("V%1").arg(style), kind);
    s.marksStyle = static_cast<MarksStyle>(style * 4);  // 0, 4, 8
    s.showMarks = style != 1;
    s.source = {style == 2 ? QString() : "CapTypes", "Name", s.name};
    ++style;
  }
  const QString first = Temp("a.cht"), second = Temp("b.cht");
  ASSERT_TRUE(SaveChartFile(first, chart));
  const QByteArray bytes = FileBytes(first);
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!--Kelvo Tessivar Chart-->\r\n    <Chart>\r\n"
                               "    Title=\"Rent by Cap Type\">\r\n        <Series\r\n        Type=\"Pie\"\r\n"));
  EXPECT_TRUE(bytes.contains("        DataSource=\"\"\r\n"));  // a series without a data set
  TTableChartData data("KelvoDataModule");
  data.Add("CapTypes", {"Name", "V0", "V1"}, {true, false, false});
  TChart loaded;
  ASSERT_TRUE(LoadChartFile(first, loaded, &data));
  ASSERT_EQ(loaded.series.size(), 3u);
  EXPECT_EQ(loaded.title, "Rent by Cap Type");
  EXPECT_EQ(loaded.series[0].kind, SeriesKind::Pie);
  EXPECT_EQ(loaded.series[0].explodeBiggest, 25);
  EXPECT_EQ(loaded.series[1].marksStyle, MarksStyle::LabelValue);
  EXPECT_FALSE(loaded.series[1].showMarks);
  EXPECT_EQ(loaded.series[2].marksStyle, MarksStyle::XValue);
  EXPECT_EQ(loaded.series[2].title, "V2");
  ASSERT_TRUE(SaveChartFile(second, loaded));
  EXPECT_EQ(FileBytes(second), bytes);

  // Every delivered chart reads and writes back unchanged (over the
  // valuation data sets, whose names it uses).
  const TReportChartData valuationData(KelvoDataModule());
  for (const char* name : kDelivered) {
    const QString path = DeliveredCharts() + name + ".cht";
    TChart c;
    ASSERT_TRUE(LoadChartFile(path, c, &valuationData)) << name;
    EXPECT_FALSE(c.series.empty()) << name;
    ASSERT_TRUE(SaveChartFile(second, c));
    EXPECT_EQ(FileBytes(second).toStdString(), FileBytes(path).toStdString()) << name;
  }
}

// A chart titled `Loyer “courant” £ café` saved by hand in each encoding,
// with and without a declaration or byte-order mark: the title is read as
// written (once a UTF-8 file drew "Loyer â€œcourantâ€ Â£ cafÃ©").
TEST_F(ChartsTest, TitlesAreReadInTheFilesEncoding) {
  // The program's temporary folder, where a UTF-16 file's copy is read, in
  // the sandbox.
  const ChartsTmpdir tmpdir(m_sandbox.Path("tmp"));
  const QString title = QStringLiteral("Loyer \u201Ccourant\u201D \u00A3 caf\u00E9");
  // Lines 2 to 6 after the declaration (the series' marks style given).
  auto body = [](const QString& t, const char* marks = "0") {
    return QStringLiteral("<!--Kelvo Tessivar Chart-->\r\n    <Chart>\r\n    Title=\"%1\">\r\n"
                          "        <Series Type=\"Bar\" MarksStyle=\"%2\" MarksVisible=\"True\" DataSource=\"\" "
                          "XLabelsSource=\"Name\" YValuesSource=\"Current\"/>\r\n    </Chart>\r\n")
        .arg(t, QLatin1String(marks));
  };
  const QString old = QStringLiteral("<?xml version=\"1.0\"?>\r\n");
  auto declared = [](const char* encoding) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\r\n").arg(QLatin1String(encoding));
  };
  // The title's bytes in Windows-1252, worked out from the code page.
  const QByteArray title1252("Loyer \x93" "courant\x94 \xA3 caf\xE9");
  auto cp1252 = [&](const QString& head, const char* marks = "0") {
    return head.toLatin1() + body(QStringLiteral("@"), marks).toLatin1().replace("@", title1252);
  };
  auto utf16 = [](const QString& text, bool bigEndian) {
    QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    for (const QChar c : text) {
      const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
      out += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
    }
    return out;
  };
  const struct {
    const char* name;
    QByteArray file;
    QString title;  // empty: refused with `error`
    const char* error;
  } cases[] = {
      {"UTF-8 under the old declaration", (old + body(title)).toUtf8(), title, ""},
      {"UTF-8 without a declaration", body(title).toUtf8(), title, ""},
      {"UTF-8 declared", (declared("UTF-8") + body(title)).toUtf8(), title, ""},
      {"UTF-8 declared in lower case", (declared("utf-8") + body(title)).toUtf8(), title, ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + (old + body(title)).toUtf8(), title, ""},
      {"UTF-8 with its mark and no declaration", "\xEF\xBB\xBF" + body(title).toUtf8(), title, ""},
      {"UTF-16 with its mark", utf16(declared("UTF-16") + body(title), false), title, ""},
      {"UTF-16 big-endian with its mark", utf16(old + body(title), true), title, ""},
      {"Windows-1252 as the program wrote it", cp1252(old), title, ""},
      {"Windows-1252 without a declaration", cp1252(QString()), title, ""},
      {"Windows-1252 declared", cp1252(declared("windows-1252")), title, ""},
      {"ISO-8859-1 declared, read as Windows-1252", cp1252(declared("ISO-8859-1")), title, ""},
      // Bytes that form UTF-8 read as Windows-1252 when the declaration says so.
      {"Windows-1252 declared whose letters form UTF-8",
       (declared("windows-1252") + body(QStringLiteral("@"))).toLatin1().replace("@", "caf\xC3\xA9"),
       QStringLiteral("caf\u00C3\u00A9"), ""},
      // A fault's line in a file read through its UTF-8 copy.
      {"a fault in UTF-16", utf16(old + body(title, "42"), false), QString(),
       "Line 5: the marks style 42 is outside 0 to 8."},
      {"Windows-1252 declared as UTF-8", cp1252(declared("UTF-8")), QString(),
       "Line 4: the file is not in UTF-8, the encoding its declaration names."},
      {"Windows-1252 behind a UTF-8 mark", "\xEF\xBB\xBF" + cp1252(old), QString(),
       "Line 4: the file is not in UTF-8, the encoding its byte-order mark names."},
      {"an encoding not read", (declared("Shift_JIS") + body(title)).toUtf8(), QString(),
       "Line 1: the declaration names the encoding Shift_JIS; chart files are read in UTF-8, UTF-16 or "
       "Windows-1252."},
      {"UTF-16 declared in an 8-bit file", (declared("UTF-16") + body(title)).toUtf8(), QString(),
       "Line 1: the declaration names UTF-16, but the file is not in UTF-16."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Temp("loyer.cht"), c.file);
    TChart chart;
    chart.title = "Kept";
    QString error;
    const bool loaded = LoadChartFile(Temp("loyer.cht"), chart, nullptr, &error);
    EXPECT_EQ(loaded, !c.title.isEmpty());
    EXPECT_EQ(error.toStdString(), c.error);
    EXPECT_EQ(chart.title.toStdString(), (c.title.isEmpty() ? QStringLiteral("Kept") : c.title).toStdString());
  }
  // The UTF-16 files were read through copies, none of which is left.
  const QDir temp(kelvo::TempFolder(kelvo::FolderEnvironment::FromProcess()));
  EXPECT_TRUE(temp.path().startsWith(m_sandbox.Path("tmp"))) << temp.path().toStdString();
  EXPECT_TRUE(temp.exists());
  EXPECT_TRUE(temp.entryList({"chart-*"}, QDir::Files | QDir::Hidden).isEmpty());

  // The chart window's Save writes UTF-8 and says so; the title reads back.
  TChart chart;
  chart.title = title;
  chart.AddSeries("Current", SeriesKind::Bar).source = {"", "Name", "Current"};
  ASSERT_TRUE(SaveChartFile(Temp("saved.cht"), chart));
  const QByteArray saved = FileBytes(Temp("saved.cht"));
  EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
  EXPECT_TRUE(saved.contains("Title=\"Loyer \xE2\x80\x9C" "courant\xE2\x80\x9D \xC2\xA3 caf\xC3\xA9\">"));
  TChart loaded;
  ASSERT_TRUE(LoadChartFile(Temp("saved.cht"), loaded, nullptr));
  EXPECT_EQ(loaded.title, title);
}

TEST_F(ChartsTest, LoadingEdgeCases) {
  TChart chart;
  chart.title = "Kept";
  chart.AddSeries("Kept", SeriesKind::Line);
  // Unreadable: the chart stays.
  EXPECT_FALSE(LoadChartFile(Temp("missing.cht"), chart, nullptr));
  WriteText(Temp("bad.cht"), "<Chart Title=oops>");
  EXPECT_FALSE(LoadChartFile(Temp("bad.cht"), chart, nullptr));
  // No "Chart" element: loads, the chart stays.
  WriteText(Temp("other.cht"), "<?xml version=\"1.0\"?>\r\n<Report Title=\"x\"/>\r\n");
  EXPECT_TRUE(LoadChartFile(Temp("other.cht"), chart, nullptr));
  EXPECT_EQ(chart.title, "Kept");
  ASSERT_EQ(chart.series.size(), 1u);
  // Lower-case "pie" is a bar; a series without a data set has no data; no
  // Title leaves the title empty. (An unknown data set or a marks style out
  // of range refuses the file, naming the line.)
  WriteText(Temp("odd.cht"),
            "<Chart>\r\n<Series Type=\"pie\" MarksStyle=\"0\" MarksVisible=\"True\" DataSource=\"\" "
            "XLabelsSource=\"Name\" YValuesSource=\"Current\"/>\r\n</Chart>\r\n");
  TTableChartData data("KelvoDataModule");
  data.Add("CapTypes", {"Name", "Current"}, {true, false}).rows = {{QString("Retail"), 100.0}};
  ASSERT_TRUE(LoadChartFile(Temp("odd.cht"), chart, &data));
  EXPECT_EQ(chart.title, "");
  ASSERT_EQ(chart.series.size(), 1u);
  EXPECT_EQ(chart.series[0].kind, SeriesKind::Bar);
  EXPECT_EQ(chart.series[0].marksStyle, MarksStyle::Value);
  EXPECT_TRUE(chart.series[0].showMarks);
  EXPECT_EQ(chart.series[0].source.dataSet, "");
  EXPECT_TRUE(chart.series[0].points.empty());
  // Saved without a title: no Title attribute.
  ASSERT_TRUE(SaveChartFile(Temp("untitled.cht"), chart));
  EXPECT_FALSE(FileBytes(Temp("untitled.cht")).contains("Title"));
}

// The nine marks styles on two bar series over the same two labels.
TEST(ChartMarksTest, EachStyle) {
  TChart chart;
  kchart::TSeries& a = chart.AddSeries("A", SeriesKind::Bar);
  a.Add(300, "Shops");
  a.Add(100, "Offices");
  chart.AddSeries("B", SeriesKind::Bar).Add(100, "Shops");
  const struct {
    MarksStyle style;
    const char* text;
  } cases[] = {
      {MarksStyle::Value, "300"},
      {MarksStyle::Percent, "75.00%"},  // 300 of 400 in the series
      {MarksStyle::Label, "Shops"},
      {MarksStyle::LabelPercent, "Shops 75.00%"},
      {MarksStyle::LabelValue, "Shops 300"},
      {MarksStyle::Legend, "Shops"},
      {MarksStyle::PercentTotal, "75.00%"},  // 300 of 300 + 100 at that point
      {MarksStyle::LabelPercentTotal, "Shops 75.00%"},
      {MarksStyle::XValue, "0"},
  };
  for (const auto& c : cases) {
    chart.series[0].marksStyle = c.style;
    EXPECT_EQ(chart.MarkText(0, 0), c.text) << static_cast<int>(c.style);
  }
  chart.series[0].marksStyle = MarksStyle::PercentTotal;
  EXPECT_EQ(chart.MarkText(0, 1), "100.00%");  // only series A has a second point
}

// The delivered charts over the shop valuation with the office suite: the
// shop at 60,000 on "Retail", the suite at 40,000 (ERV 50,000) on "Office".
TEST_F(ChartsTest, DeliveredChartsOverAValuation) {
  AddOfficeSuiteToFile();
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  ASSERT_TRUE(CalculateForOutput(k));  // fills the report data the charts read
  const TReportChartData data(KelvoDataModule());
  QDir().mkpath(QStringLiteral("analysis"));
  for (const char* name : kDelivered) {
    TChart chart;
    ASSERT_TRUE(LoadChartFile(DeliveredCharts() + name + ".cht", chart, &data)) << name;
    for (const kchart::TSeries& s : chart.series)
      EXPECT_FALSE(s.source.dataSet.isEmpty()) << name << " names a data set the valuation does not have";
    EXPECT_TRUE(kchart::SavePng(chart, QSize(800, 500), QString("analysis/%1.png").arg(name))) << name;
  }
  TChart current;
  ASSERT_TRUE(LoadChartFile(DeliveredCharts() + "captypecurrent.cht", current, &data));
  ASSERT_EQ(current.series[0].points.size(), 2u);
  EXPECT_EQ(current.series[0].points[0].label, "Retail");
  EXPECT_DOUBLE_EQ(current.series[0].points[0].value, 60000);
  EXPECT_EQ(current.series[0].points[1].label, "Office");
  EXPECT_DOUBLE_EQ(current.series[0].points[1].value, 40000);
  EXPECT_EQ(current.MarkText(0, 0), "Retail 60.00%");  // 60,000 of 100,000
  TChart tenants;
  ASSERT_TRUE(LoadChartFile(DeliveredCharts() + "tenanterv.cht", tenants, &data));
  ASSERT_EQ(tenants.series[0].points.size(), 2u);  // in the report's tenant order, by name
  EXPECT_EQ(tenants.series[0].points[0].label, "Office Suite");
  EXPECT_DOUBLE_EQ(tenants.series[0].points[0].value, 50000);
  EXPECT_EQ(tenants.series[0].points[1].label, "Shop");
  EXPECT_DOUBLE_EQ(tenants.series[0].points[1].value, 60000);
  TChart gross;
  ASSERT_TRUE(LoadChartFile(DeliveredCharts() + "grossvsnet.cht", gross, &data));
  ASSERT_EQ(gross.series[0].points.size(), 6u);
  EXPECT_EQ(gross.series[0].points[0].label, "01/2020");
  // by hand: 100,000 a year until the suite's review in 2023, then 60,000 + 50,000; nothing in the exit period
  const double grossByYear[] = {100000, 100000, 100000, 110000, 110000, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gross.series[0].points[i].value, grossByYear[i]) << i;
}

TEST_F(ChartsTest, WindowSavesAsksAndOpens) {
  TTableChartData data("KelvoDataModule");
  TChartForm window(&data, nullptr);
  EXPECT_EQ(window.Chart().title, "Chart");
  // Save on a new chart asks for a name; the caption becomes the file's name.
  m_prompt.saveNames.push_back(Temp("mine.cht"));
  window.Chart().AddSeries("Current", SeriesKind::Pie).source = {"CapTypes", "Name", "Current"};
  ASSERT_TRUE(window.SaveChart());
  EXPECT_EQ(window.windowTitle(), "mine.cht");
  EXPECT_EQ(window.FileName(), Temp("mine.cht"));

  // Design with OK sets the modified flag; closing then asks.
  m_prompt.dialogs.push_back([](QDialog& d) {
    static_cast<TChartSetupForm&>(d).TitleEdit()->setText("Mine");
    return int(QDialog::Accepted);
  });
  window.DesignChart();
  EXPECT_EQ(window.Chart().title, "Mine");
  EXPECT_TRUE(window.Modified());
  m_prompt.answers.push_back(Answer::Cancel);
  EXPECT_FALSE(window.CanDiscard());
  EXPECT_EQ(m_prompt.questions.back(), "Do you want to save the changes you made to mine.cht");
  m_prompt.answers.push_back(Answer::No);
  EXPECT_TRUE(window.CanDiscard());
  EXPECT_FALSE(window.Modified());
  EXPECT_EQ(FileBytes(Temp("mine.cht")).contains("Mine"), false);  // No saved nothing

  // A read-only file is refused; a file that cannot be read is named.
  QFile::setPermissions(Temp("mine.cht"), QFileDevice::ReadOwner);
  const bool readOnly = !QFileInfo(Temp("mine.cht")).isWritable();
  if (readOnly) {
    EXPECT_FALSE(window.SaveChart());
    EXPECT_EQ(m_prompt.MessageTexts().back(), "This chart is read-only.   Please save to a new file.");
  }
  QFile::setPermissions(Temp("mine.cht"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  m_prompt.openNames.push_back(Temp("nothing.cht"));
  window.FileOpen();
  EXPECT_EQ(m_prompt.MessageTexts().back(), "Unable to open file " + Temp("nothing.cht"));

  // New clears the chart; the copy is an image.
  window.FileNew();
  EXPECT_TRUE(window.Chart().series.empty());
  EXPECT_EQ(window.Chart().title, "");
  EXPECT_EQ(window.FileName(), "");
  window.EditCopy();
  EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
}

// The setup and series dialogs: add, edit in place, change the type,
// refuse a second series over the same values, delete and clear.
TEST_F(ChartsTest, SetupAndSeriesDialogs) {
  TTableChartData data("KelvoDataModule");
  data.Add("CapTypes", {"Name", "Current", "ERV"}, {true, false, false}).rows = {{QString("Retail"), 100.0, 120.0},
                                                                                 {QString("Office"), 50.0, 40.0}};
  TChart chart;
  TChartSetupForm setup(chart, &data, nullptr);
  auto fill = [](const QString& values, SeriesKind kind, int marks) {
    return [=](QDialog& d) {
      auto& s = static_cast<TChartSeriesForm&>(d);
      EXPECT_EQ(s.DataBox()->itemText(0), "KelvoDataModule.CapTypes");
      s.DataBox()->setCurrentIndex(0);
      EXPECT_EQ(s.LabelsBox()->count(), 3);
      EXPECT_EQ(s.ValuesBox()->count(), 2);  // text fields are not values
      s.LabelsBox()->setCurrentText("Name");
      s.ValuesBox()->setCurrentText(values);
      s.TypeButton(kind)->click();
      s.MarksBox()->setCurrentIndex(marks);
      s.VisibleBox()->setChecked(true);
      s.accept();
      return s.result();
    };
  };
  m_prompt.dialogs.push_back(fill("Current", SeriesKind::Pie, 3));
  setup.AddClick();
  ASSERT_EQ(chart.series.size(), 1u);
  EXPECT_EQ(chart.series[0].name, "Current");
  EXPECT_EQ(chart.series[0].marksStyle, MarksStyle::LabelPercent);
  ASSERT_EQ(chart.series[0].points.size(), 2u);
  EXPECT_EQ(chart.series[0].points[1].label, "Office");
  EXPECT_EQ(setup.SeriesList()->item(0)->text(), "Current");

  // A second series over "Current" is refused (the dialog stays open).
  m_prompt.dialogs.push_back([&](QDialog& d) {
    fill("Current", SeriesKind::Bar, 0)(d);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(m_prompt.MessageTexts().back().contains("already has a series named \"Current\""));
    return int(QDialog::Rejected);
  });
  setup.AddClick();
  EXPECT_EQ(chart.series.size(), 1u);

  // Edit without a type change: the series is changed where it is; the
  // dialog shows its settings first.
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& s = static_cast<TChartSeriesForm&>(d);
    EXPECT_TRUE(s.TypeButton(SeriesKind::Pie)->isChecked());
    EXPECT_FALSE(s.TypeChanged());
    EXPECT_EQ(s.ValuesBox()->currentText(), "Current");
    EXPECT_EQ(s.MarksBox()->currentIndex(), 3);
    s.ValuesBox()->setCurrentText("ERV");
    s.accept();
    return s.result();
  });
  setup.SeriesList()->setCurrentRow(0);
  setup.EditClick();
  EXPECT_EQ(chart.series[0].kind, SeriesKind::Pie);
  EXPECT_EQ(chart.series[0].name, "ERV");
  EXPECT_DOUBLE_EQ(chart.series[0].points[0].value, 120.0);
  // A type change makes a new series in the same place; the entry keeps its text.
  m_prompt.dialogs.push_back(fill("ERV", SeriesKind::Line, 0));
  setup.EditClick();
  ASSERT_EQ(chart.series.size(), 1u);
  EXPECT_EQ(chart.series[0].kind, SeriesKind::Line);
  EXPECT_EQ(chart.series[0].explodeBiggest, 0);
  EXPECT_EQ(setup.SeriesList()->item(0)->text(), "Current");

  m_prompt.answers.push_back(Answer::No);
  setup.DeleteClick();
  EXPECT_EQ(chart.series.size(), 1u);
  m_prompt.answers.push_back(Answer::Yes);
  setup.DeleteClick();
  EXPECT_TRUE(chart.series.empty());
  EXPECT_EQ(setup.SeriesList()->count(), 0);
  EXPECT_EQ(m_prompt.questions, QStringList({"Delete series?", "Delete series?"}));

  chart.title = "T";
  m_prompt.dialogs.push_back(fill("Current", SeriesKind::Bar, 0));
  setup.AddClick();
  m_prompt.answers.push_back(Answer::Yes);
  setup.ClearClick();
  EXPECT_TRUE(chart.series.empty());
  EXPECT_EQ(chart.title, "");
  EXPECT_EQ(m_prompt.questions.back(), "Clear chart?");
}

}  // namespace

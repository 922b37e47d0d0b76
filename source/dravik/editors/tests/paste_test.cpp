// Ctrl+V into the property editor's Notes box, and into a notes box of any
// length (the database analysis's filter box), whatever the clipboard
// holds: text goes in (cut to what the field holds), links as their text,
// and an image, rich text only or nothing at all leave the box as it was.
// "Nothing at all" is the data of no format that the X11 clipboard hands
// over once what was copied has gone with its owner (a window since closed)
// or was cleared; Qt's own insertion read its first format and ended the
// program. A grid cell keeps a pasted text without the line break at its
// end (a spreadsheet's copied cell brings one), and refuses one inside.

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "Kelvo.h"
#include "PropFrm.h"
#include "RecordSchema.h"
#include "TenFrm.h"
#include "TenantAreas.h"
#include "TextBoxes.h"

namespace {

struct ClipboardCase {
  const char* name;
  std::function<void()> put;  // puts the data on the clipboard
  QString pasted;             // what Ctrl+V adds to a box of any length
};

// Copies all of a text box's text with its keys, then closes the box.
void CopyFromClosedBox(const QString& text) {
  auto box = std::make_unique<QPlainTextEdit>();
  box->setPlainText(text);
  QTest::keyClick(box.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
}

std::vector<ClipboardCase> ClipboardCases() {
  QClipboard* c = QGuiApplication::clipboard();
  return {
      {"text", [c] { c->setText("Lease ends 2030"); }, "Lease ends 2030"},
      {"a closed box's copy", [] { CopyFromClosedBox("first\nsecond"); }, "first\nsecond"},
      {"a chart's image",
       [c] {
         QImage image(80, 50, QImage::Format_ARGB32);
         image.fill(Qt::blue);
         c->setImage(image);  // as the chart window's Copy puts it
       },
       ""},
      {"nothing at all", [c] { c->setMimeData(new QMimeData); }, ""},
      {"rich text only",
       [c] {
         auto* data = new QMimeData;
         data->setHtml("<b>Rent</b>");
         c->setMimeData(data);
       },
       ""},
      {"links only",
       [c] {
         auto* data = new QMimeData;
         data->setUrls({QUrl("https://example.com/")});
         c->setMimeData(data);
       },
       "https://example.com/"},  // a link goes in as its text
  };
}

class Paste : public ProgramTest {
 protected:
  void SetUp() override {
    const QString source = qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val";
    ASSERT_TRUE(m_kelvo.LoadFromFile(source));
  }
  void TearDown() override {
    QGuiApplication::clipboard()->clear();
    ProgramTest::TearDown();
  }
  TKelvo m_kelvo;
};

// The property editor's Notes box holds "Before", the cursor at its end.
TEST_F(Paste, NotesBoxTakesTextOnlyAndAnyClipboardLeavesItWhole) {
  for (const ClipboardCase& c : ClipboardCases()) {
    SCOPED_TRACE(c.name);
    PDataSet* p = m_kelvo.PropertyTable();
    p->First();
    TPropertyForm form(&m_kelvo, nullptr);
    form.LoadRecord(p, p->GetRecord());
    auto* notes = form.findChild<TNotesEdit*>("Notes");
    ASSERT_NE(notes, nullptr);
    form.Pages()->setCurrentWidget(notes);
    form.show();
    notes->setFocus();
    QTest::keyClick(notes, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(notes, "Before");
    c.put();
    QTest::keyClick(notes, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(notes->toPlainText().toStdString(), (QStringLiteral("Before") + c.pasted).toStdString());
  }
}

// Text longer than the room left is cut to fit; nothing else changes that.
TEST_F(Paste, LongTextIsCutToTheNotesField) {
  const int chars = RecordTextChars("Property", "Notes");
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  TPropertyForm form(&m_kelvo, nullptr);
  form.LoadRecord(p, p->GetRecord());
  auto* notes = form.findChild<TNotesEdit*>("Notes");
  ASSERT_NE(notes, nullptr);
  QTest::keyClick(notes, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(notes, "ab");
  QGuiApplication::clipboard()->setText(QString(chars + 100, 'x'));
  QTest::keyClick(notes, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(notes->toPlainText(), "ab" + QString(chars - 2, 'x'));
  QGuiApplication::clipboard()->setMimeData(new QMimeData);
  QTest::keyClick(notes, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(notes->toPlainText().size(), chars);
}

// A box of any length (the analysis filter's) takes text whole and the
// rest as the Notes box does.
TEST_F(Paste, BoxOfAnyLengthTakesTextOnly) {
  for (const ClipboardCase& c : ClipboardCases()) {
    SCOPED_TRACE(c.name);
    TNotesEdit box;
    QTest::keyClicks(&box, "x = 1");
    c.put();
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.toPlainText().toStdString(), (QStringLiteral("x = 1") + c.pasted).toStdString());
  }
}

// Pasted with Ctrl+V into the tenant editor's cells (the cell's text
// selected first) and confirmed with Return: a line break at the end goes,
// one inside is refused (in the same words in a cell of figures) and the
// cell keeps what it held. What is stored is what the cell shows.
TEST_F(Paste, ACellKeepsAPastedTextWithoutItsLineBreak) {
  PDataSet* t = m_kelvo.TenantTable();
  t->First();
  TTenantForm form(&m_kelvo, nullptr);
  form.LoadRecord(t, t->GetRecord());
  form.show();
  auto* profile = Find<QTableView>(form, "Profile");
  auto* areas = Find<QTableView>(form, "Areas");
  ASSERT_TRUE(profile && areas);
  const QString lineBreak = QStringLiteral(
      " holds a line break, which a cell does not keep: type or paste the text on one line.");
  const struct {
    QTableView* view;
    int row, column;
    const char* clip;
    const char* shown;    // the cell's text after it
    const char* refusal;  // or none
  } cases[] = {
      {profile, 0, 1, "55000\n", "55000", nullptr},
      {profile, 0, 1, "erv*1.1\r\n", "erv*1.1", nullptr},
      {profile, 0, 1, "55\n000", "erv*1.1", "Amount"},
      {profile, 1, 0, "rrd\n\n", "rrd", nullptr},
      {areas, 0, TTenantAreas::Floor, "Basement\r\n", "Basement", nullptr},
      {areas, 0, TTenantAreas::Description, "Zone A\n", "Zone A", nullptr},
      {areas, 0, TTenantAreas::Description, "Zone A\nfront", "Zone A", "Description"},
      {areas, 0, TTenantAreas::Area, "120\n", "120.00", nullptr},
      {areas, 0, TTenantAreas::Area, "120\n130", "120.00", "Area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    m_prompt.messages.clear();
    const QModelIndex cell = c.view->model()->index(c.row, c.column);
    QWidget* editor = OpenCell(c.view, cell);
    ASSERT_TRUE(editor) << "no cell editor";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(c.clip));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Return);
    SettleEvents();
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString().toStdString(), c.shown);
    EXPECT_EQ(m_prompt.MessageTexts().join('\n').toStdString(),
              (c.refusal ? QString::fromLatin1(c.refusal) + lineBreak : QString()).toStdString());
  }
  QTest::mouseClick(Find<QPushButton>(form, "OK"), Qt::LeftButton);
  form.SaveRecord(t, t->GetRecord());
  EXPECT_EQ(fieldio::Text(t, "Amount1"), "erv*1.1");
  EXPECT_EQ(fieldio::Text(t, "Date2"), "rrd");
  EXPECT_EQ(fieldio::Text(t, "Floor1"), "Basement");
  EXPECT_EQ(fieldio::Text(t, "Description1"), "Zone A");
}

}  // namespace

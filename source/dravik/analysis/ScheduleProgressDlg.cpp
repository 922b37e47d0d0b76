/*
 * Shows messages, a bar and a Cancel button for a run that calls in as it works. Pressing Cancel
 * stops nothing by itself: it sets m_cancelled, and the run has to poll Cancelled to learn of it.
 */
#include "ScheduleProgressDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TScheduleProgressDlg::TScheduleProgressDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ProgressDlgForm"));
  setWindowTitle(QStringLiteral("Progress"));
  m_message = new QLabel(this);
  m_message->setTextFormat(Qt::RichText);
  m_bar = new QProgressBar(this);
  // A range of 0 to 0 makes Qt show a busy bar, until SetMax gives a count above 0.
  m_bar->setRange(0, 0);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(m_cancel, &QPushButton::clicked, this, [this] { m_cancelled = true; });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_message);
  layout->addWidget(m_bar);
  layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
  setFixedSize(360, 140);
}

void TScheduleProgressDlg::AddMessage(const QString& text) {
  // The label is rich text, so a "<" or "&" in the message would otherwise be read as markup.
  const QString line = text.toHtmlEscaped();
  m_message->setText(m_message->text().isEmpty() ? line : m_message->text() + QStringLiteral("<br>") + line);
}

void TScheduleProgressDlg::SetMax(int n) {
  m_bar->setRange(0, n);
  m_bar->setValue(0);
}

void TScheduleProgressDlg::StepIt() { m_bar->setValue(m_bar->value() + 1); }

bool TScheduleProgressDlg::Cancelled() {
  // Delivers a waiting click on Cancel before the flag is read. Other queued events run here too,
  // so the caller must expect handlers to fire during this call.
  QCoreApplication::processEvents();
  return m_cancelled;
}

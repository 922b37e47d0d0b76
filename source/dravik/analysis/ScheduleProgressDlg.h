// TScheduleProgressDlg: the progress window of the Excel tenant schedules, a
// message, a bar and a Cancel button that only raises a flag the run reads
// between tenants. Shown without blocking.

#ifndef DRAVIK_SCHEDULEPROGRESSDLG_H
#define DRAVIK_SCHEDULEPROGRESSDLG_H

#include <QDialog>

#include "ScheduleData.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TScheduleProgressDlg final : public QDialog, public IScheduleProgress {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TScheduleProgressDlg)

 public:
  explicit TScheduleProgressDlg(QWidget* parent = nullptr);

  void SetCaption(const QString& caption) override { setWindowTitle(caption); }
  void AddMessage(const QString& text) override;
  void SetMax(int n) override;
  void Show() override { show(); }
  void StepIt() override;
  bool Cancelled() override;
  QPushButton* CancelButton() const { return m_cancel; }

 protected:
  void reject() override { m_cancelled = true; }

 private:
  QLabel* m_message;
  QProgressBar* m_bar;
  QPushButton* m_cancel;
  bool m_cancelled = false;  // set by Cancel, never cleared
};

#endif  // DRAVIK_SCHEDULEPROGRESSDLG_H

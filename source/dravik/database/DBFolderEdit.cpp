/*
 * Joins a line edit and a browse button, whose click replaces the edit's text with the folder
 * picked.
 */
#include "DBFolderEdit.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "Prompter.h"

TFolderEdit::TFolderEdit(QWidget* parent) : QWidget(parent) {
  Edit = new QLineEdit(this);
  Edit->setMinimumWidth(320);
  Browse = new QToolButton(this);
  Browse->setText(QStringLiteral("..."));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Edit);
  layout->addWidget(Browse);
  connect(Browse, &QToolButton::clicked, this, [this] {
    const QString chosen = Prompt().FolderName(QStringLiteral("Select Directory"), Edit->text());
    // An empty answer keeps the typed text; on Windows C:/data is shown as C:\data.
    if (!chosen.isEmpty()) Edit->setText(QDir::toNativeSeparators(chosen));
  });
}

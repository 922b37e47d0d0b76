/*
 * Puts a caller's form above right-aligned OK and Cancel buttons, which the dialog owns as their
 * parent.
 */
#include "DBDialogButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

void LayOutWithOkCancel(QDialog& dialog, QLayout* form, QPushButton** ok, QPushButton** cancel) {
  *ok = new QPushButton(QStringLiteral("OK"), &dialog);
  (*ok)->setDefault(true);
  *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(*ok);
  buttons->addWidget(*cancel);
  // Constructing the layout on the dialog installs it, so the dialog must not have a layout
  // already.
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // The user cannot resize the dialog.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // accept() is virtual: each dialog's own checks run first.
  QObject::connect(*ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(*cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
}

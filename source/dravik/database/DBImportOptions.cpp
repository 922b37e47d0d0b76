/*
 * Builds the group box with the user-name and property-reference choices under the given parent,
 * and hands its four controls back through pointers so that the calling dialog reads and connects
 * them itself.
 */
#include "DBImportOptions.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

// The four out-pointers must not be null, as each is written through. Both radio buttons have the
// group as parent, which makes them exclude each other: ticking Name clears Number.
QGroupBox* BuildImportOptions(QWidget* parent, QCheckBox** setUser, QLineEdit** user,
                              QRadioButton** byNumber, QRadioButton** byName) {
  auto* group = new QGroupBox(QStringLiteral("Options"), parent);
  *setUser = new QCheckBox(QStringLiteral("Set User"), group);
  (*setUser)->setObjectName(QStringLiteral("btnSetUser"));
  *user = new QLineEdit(QStringLiteral("IMPORT"), group);
  (*user)->setObjectName(QStringLiteral("txtUser"));
  *byNumber = new QRadioButton(QStringLiteral("Number"), group);
  (*byNumber)->setObjectName(QStringLiteral("btnNumberRef"));
  (*byNumber)->setChecked(true);
  *byName = new QRadioButton(QStringLiteral("Name"), group);
  (*byName)->setObjectName(QStringLiteral("btnNameRef"));
  auto* grid = new QGridLayout(group);
  grid->addWidget(*setUser, 0, 0);
  grid->addWidget(*user, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Properties referenced by"), group), 1, 0);
  grid->addWidget(*byNumber, 1, 1);
  grid->addWidget(*byName, 1, 2);
  return group;
}

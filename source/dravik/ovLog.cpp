#include "ovLog.h"

#include <QApplication>

#include "Kelvo.h"
#include "Prompter.h"

TovTextFileLog::TovTextFileLog(const QString& fileName) : m_file(fileName) {
  if (!m_file.open(QIODevice::ReadWrite) || !m_file.seek(m_file.size()))
    throw ELogFileError(QStringLiteral("Cannot open log file %1: %2")
                            .arg(fileName, m_file.errorString())
                            .toStdString());
}

void TovTextFileLog::WriteBytes(const QByteArray& bytes) {
  // A full disk loses log lines, never the import: the lines stay in Lines.
  m_file.write(bytes);
  m_file.flush();
}

void TovTextFileLog::Log(const QString& line) {
  m_lines << line;
  WriteBytes(ToEngineText(line) + "\r\n");
}

void TovTextFileLog::Error(const QString& line) {
  Log(line);
  Prompt().Message(MsgKind::Error, QApplication::applicationName(), line);
}

void TovTextFileLog::Info(const QString& line) {
  Log(line);
  Prompt().Message(MsgKind::Information, QApplication::applicationName(), line);
}

void TovTextFileLog::NewLine() { WriteBytes("\r\n"); }

void TovTextFileLog::Write(const QString& text) { WriteBytes(ToEngineText(text)); }

#pragma once

#include <QAction>

#include <string>

// A menu item. "&" in the caption marks its access key; the caption "-" makes a separator.
class MenuItem : public QAction {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ CaptionText WRITE setCaptionText)

 public:
  explicit MenuItem(QObject* parent = nullptr);

  std::string Caption() const;
  void setCaption(const std::string& utf8);
  QString CaptionText() const { return caption_; }
  void setCaptionText(const QString& caption);

 signals:
  void OnClick(QObject* Sender);

 private:
  QString caption_;
};

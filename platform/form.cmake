# Forms built from stored layouts, their components, the application object, dialogs, text.
target_sources(tunewisp_platform PRIVATE
  Application.cpp Application.h Reported.h
  ComponentRegistry.cpp ComponentRegistry.h
  Dialogs.cpp Dialogs.h
  EventLink.cpp EventLink.h
  Form.cpp Form.h
  GstWarmUp.cpp GstWarmUp.h
  Label.cpp Label.h
  MenuItem.cpp MenuItem.h
  Picture.cpp Picture.h
  PopupMenu.cpp PopupMenu.h
  StandardComponents.cpp
  Settings.cpp Settings.h SettingsFile.cpp SettingsFile.h
  Text.cpp Text.h
  Timer.cpp Timer.h)

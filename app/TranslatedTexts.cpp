// Texts that reach the translator without a literal at the call: the captions of the
// stored layout (":/TFRMUSIC", shown through MenuItem) and those the menu's handler sets.
// Listed here so that lupdate finds them.

#include <QtGlobal>

namespace {
[[maybe_unused]] const char* const kCaptions[] = {
    QT_TRANSLATE_NOOP("TFRMUSIC", "显示窗口(&S)"), QT_TRANSLATE_NOOP("TFRMUSIC", "隐藏窗口(&H)"),
    QT_TRANSLATE_NOOP("TFRMUSIC", "换一首(&R)"),   QT_TRANSLATE_NOOP("TFRMUSIC", "上一首(&P)"),
    QT_TRANSLATE_NOOP("TFRMUSIC", "喜欢(&L)"),     QT_TRANSLATE_NOOP("TFRMUSIC", "不再播放(&N)"),
    QT_TRANSLATE_NOOP("TFRMUSIC", "更多类似(&M)"), QT_TRANSLATE_NOOP("TFRMUSIC", "暂停(&U)"),
    QT_TRANSLATE_NOOP("TFRMUSIC", "点击重试 · 右键打开设置…"),
    QT_TRANSLATE_NOOP("TFRMUSIC", "关于(&A)"),
    QT_TRANSLATE_NOOP("TFRMUSIC", "退出(&X)"),   QT_TRANSLATE_NOOP("TFRMUSIC", "设置(&O)…"),
};
}  // namespace

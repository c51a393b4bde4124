<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TFRMUSIC</name>
    <message>
        <source>显示窗口(&amp;S)</source>
        <translation>&amp;Show window</translation>
    </message>
    <message>
        <source>隐藏窗口(&amp;H)</source>
        <translation>&amp;Hide window</translation>
    </message>
    <message>
        <source>换一首(&amp;R)</source>
        <translation>&amp;Random song</translation>
    </message>
    <message>
        <source>上一首(&amp;P)</source>
        <translation>&amp;Previous song</translation>
    </message>
    <message>
        <source>喜欢(&amp;L)</source>
        <translation>&amp;Love</translation>
    </message>
    <message>
        <source>不再播放(&amp;N)</source>
        <translation>&amp;Never play this again</translation>
    </message>
    <message>
        <source>更多类似(&amp;M)</source>
        <translation>&amp;More like this</translation>
    </message>
    <message>
        <source>设置(&amp;O)…</source>
        <translation>Settings (&amp;O)…</translation>
    </message>
    <message>
        <source>暂停(&amp;U)</source>
        <translation>Pa&amp;use</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>接口：%1</source>
        <translation>Service: %1</translation>
    </message>
    <message>
        <source>作者：Brackenfold</source>
        <translation>Author: Brackenfold</translation>
    </message>
    <message>
        <source>感谢接口提供者，感谢网易云音乐！</source>
        <translation>Thanks to the service&apos;s provider, and to NetEase Cloud Music!</translation>
    </message>
    <message>
        <source>Larkmoor首发！</source>
        <translation>First released on Larkmoor!</translation>
    </message>
    <message>
        <source>点击重试 · 右键打开设置…</source>
        <translation>Click to retry · right-click for Settings…</translation>
    </message>
    <message>
        <source>版本：%1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>来源：%1</source>
        <translation>Source: %1</translation>
    </message>
    <message>
        <source>离线：服务器无法连接，正在播放本机保存的歌曲</source>
        <translation>Offline: the server cannot be reached; playing the songs kept on this computer</translation>
    </message>
    <message>
        <source>许可：%1</source>
        <translation>Licence: %1</translation>
    </message>
    <message>
        <source>项目：%1</source>
        <translation>Project: %1</translation>
    </message>
    <message>
        <source>点击：换一首 · 右键：菜单 · 滚轮：音量
空格：暂停 · ←/→：上一首/换一首
Shift+←/→：后退/前进 10 秒</source>
        <translation>Click: next song · right-click: menu · wheel: volume
Space: pause · ←/→: previous/next song
Shift+←/→: back/forward 10 s</translation>
    </message>
    <message>
        <source>音量 %1%</source>
        <translation>Volume %1%</translation>
    </message>
</context>
</TS>

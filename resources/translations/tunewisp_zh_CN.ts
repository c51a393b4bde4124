<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>SongSource</name>
    <message>
        <source>No songs: cannot reach %1 (%2)</source>
        <translation>没有歌曲：无法连接 %1（%2）</translation>
    </message>
    <message>
        <source>No songs in %1</source>
        <translation>%1 中没有歌曲</translation>
    </message>
    <message>
        <source>No songs: every song offered is one you never want to hear again</source>
        <translation>没有歌曲：送来的每首歌都是不再播放的</translation>
    </message>
    <message>
        <source>No songs: the server refused the password for %1</source>
        <translation>没有歌曲：服务器拒绝了 %1 的密码</translation>
    </message>
    <message>
        <source>Folder %1 not found</source>
        <translation>找不到文件夹 %1</translation>
    </message>
    <message>
        <source>No music in %1</source>
        <translation>%1 中没有音乐</translation>
    </message>
    <message>
        <source>the music folder %1</source>
        <translation>音乐文件夹 %1</translation>
    </message>
    <message>
        <source>the Subsonic server %1 as %2</source>
        <translation>Subsonic 服务器 %1（用户 %2）</translation>
    </message>
</context>
</TS>

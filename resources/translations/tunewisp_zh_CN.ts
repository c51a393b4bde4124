<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>SongSource</name>
    <message>
        <source>No songs: nothing matches %1</source>
        <translation>没有歌曲：没有符合 %1 的歌曲</translation>
    </message>
    <message>
        <source>genre %1</source>
        <translation>流派 %1</translation>
    </message>
    <message>
        <source>from %1</source>
        <translation>%1 年起</translation>
    </message>
    <message>
        <source>to %1</source>
        <translation>至 %1 年</translation>
    </message>
    <message>
        <source>No songs: cannot reach %1 (%2)</source>
        <translation>没有歌曲：无法连接 %1（%2）</translation>
    </message>
    <message>
        <source>No songs: cannot reach %1, and no song is kept for offline play</source>
        <translation>没有歌曲：无法连接 %1，也没有为离线播放保存的歌曲</translation>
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
    <message>
        <source>No songs: the server refused the API key</source>
        <translation>没有歌曲：服务器拒绝了 API 密钥</translation>
    </message>
    <message>
        <source>No songs: %1 takes no API key; name your user in the address (subsonic+https://USER@HOST) to sign in with a password</source>
        <translation>没有歌曲：%1 不接受 API 密钥；请在地址中写上用户名（subsonic+https://USER@HOST），用密码登录</translation>
    </message>
    <message>
        <source>No songs: %1 takes no password, only an API key; give the key in Settings… (an address without USER@)</source>
        <translation>没有歌曲：%1 不接受密码，只接受 API 密钥；请在“设置…”中填写密钥（地址中不写 USER@）</translation>
    </message>
    <message>
        <source>No songs: the API key would go to %1 over plain http; not sent (allow-plain-password=true in the settings allows it)</source>
        <translation>没有歌曲：API 密钥将经明文 http 发往 %1，因此未发送（设置中的 allow-plain-password=true 可允许）</translation>
    </message>
    <message>
        <source>the Subsonic server %1 by API key</source>
        <translation>Subsonic 服务器 %1（API 密钥登录）</translation>
    </message>
    <message>
        <source>No songs: the keyring is locked; no API key was sent to %1</source>
        <translation>没有歌曲：密钥环已锁定；未向 %1 发送 API 密钥</translation>
    </message>
    <message>
        <source>No songs: the keyring does not answer; no API key was sent to %1</source>
        <translation>没有歌曲：密钥环没有应答；未向 %1 发送 API 密钥</translation>
    </message>
</context>
<context>
    <name>SourcesWindow</name>
    <message>
        <source>Play only songs of these genres and years (a music folder or a Subsonic server):</source>
        <translation>只播放这些流派和年份的歌曲（音乐文件夹或 Subsonic 服务器）：</translation>
    </message>
    <message>
        <source>&amp;Genres:</source>
        <translation>流派(&amp;G)：</translation>
    </message>
    <message>
        <source>any (several: Jazz; Blues)</source>
        <translation>任意（多个：Jazz; Blues）</translation>
    </message>
    <message>
        <source>Fr&amp;om year:</source>
        <translation>起始年份(&amp;O)：</translation>
    </message>
    <message>
        <source>To yea&amp;r:</source>
        <translation>截止年份(&amp;R)：</translation>
    </message>
    <message>
        <source>any</source>
        <translation>任意</translation>
    </message>
    <message>
        <source>Allow the password over plain &amp;http to another computer</source>
        <translation>允许密码经明文 http 发往其他计算机(&amp;H)</translation>
    </message>
    <message>
        <source>Tunewisp: Settings</source>
        <translation>Tunewisp：设置</translation>
    </message>
    <message>
        <source>Sour&amp;ce</source>
        <translation>来源(&amp;C)</translation>
    </message>
    <message>
        <source>Pla&amp;yback</source>
        <translation>播放(&amp;Y)</translation>
    </message>
    <message>
        <source>N&amp;etwork</source>
        <translation>网络(&amp;E)</translation>
    </message>
    <message>
        <source>Des&amp;ktop</source>
        <translation>桌面(&amp;K)</translation>
    </message>
    <message>
        <source>Ne&amp;ver play again</source>
        <translation>不再播放(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Music folder</source>
        <translation>音乐文件夹(&amp;M)</translation>
    </message>
    <message>
        <source>&amp;Browse…</source>
        <translation>浏览(&amp;B)…</translation>
    </message>
    <message>
        <source>&amp;Folder:</source>
        <translation>文件夹(&amp;F)：</translation>
    </message>
    <message>
        <source>&amp;Subsonic server</source>
        <translation>Subsonic 服务器(&amp;S)</translation>
    </message>
    <message>
        <source>Server &amp;address:</source>
        <translation>服务器地址(&amp;A)：</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>用户名(&amp;U)：</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>密码(&amp;P)：</translation>
    </message>
    <message>
        <source>&amp;Test</source>
        <translation>测试(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Web song service</source>
        <translation>网络歌曲服务(&amp;W)</translation>
    </message>
    <message>
        <source>Service a&amp;ddress:</source>
        <translation>服务地址(&amp;D)：</translation>
    </message>
    <message>
        <source>No keyring answers: the password is kept in the settings file, readable by you only.</source>
        <translation>没有可用的密钥环：密码保存在设置文件中，只有您本人可以读取。</translation>
    </message>
    <message>
        <source>unchanged</source>
        <translation>不变</translation>
    </message>
    <message>
        <source>Music folder</source>
        <translation>音乐文件夹</translation>
    </message>
    <message>
        <source>Give the server's address, e.g. https://music.example.net</source>
        <translation>请填写服务器地址，例如 https://music.example.net</translation>
    </message>
    <message>
        <source>Give your user name on the server</source>
        <translation>请填写您在服务器上的用户名</translation>
    </message>
    <message>
        <source>The address must start with https:// or http://</source>
        <translation>地址必须以 https:// 或 http:// 开头</translation>
    </message>
    <message>
        <source>Choose a folder</source>
        <translation>请选择文件夹</translation>
    </message>
    <message>
        <source>This is not a folder</source>
        <translation>这不是文件夹</translation>
    </message>
    <message>
        <source>There is no folder %1</source>
        <translation>文件夹 %1 不存在</translation>
    </message>
    <message>
        <source>Give the service's address, starting with https:// or http://</source>
        <translation>请填写服务地址，以 https:// 或 http:// 开头</translation>
    </message>
    <message>
        <source>Testing…</source>
        <translation>正在测试…</translation>
    </message>
    <message>
        <source>Signed in.</source>
        <translation>已登录。</translation>
    </message>
    <message>
        <source>Wrong password (or user name).</source>
        <translation>密码（或用户名）错误。</translation>
    </message>
    <message>
        <source>No http:// or https:// given: taken as %1</source>
        <translation>未写 http:// 或 https://，按 %1 使用</translation>
    </message>
    <message>
        <source>Cannot reach %1: it does not answer in time.</source>
        <translation>无法连接 %1：它没有及时应答。</translation>
    </message>
    <message>
        <source>Cannot reach %1: no computer of that name is found.</source>
        <translation>无法连接 %1：找不到这个名字的计算机。</translation>
    </message>
    <message>
        <source>Cannot reach %1 safely: its certificate is not trusted.</source>
        <translation>无法安全连接 %1：它的证书不受信任。</translation>
    </message>
    <message>
        <source>Cannot reach %1 safely: it does not speak https (try http://).</source>
        <translation>无法安全连接 %1：它不支持 https（请试试 http://）。</translation>
    </message>
    <message>
        <source>Cannot reach %1: nothing answers there.</source>
        <translation>无法连接 %1：那里没有任何应答。</translation>
    </message>
    <message>
        <source>Cannot reach %1 (%2).</source>
        <translation>无法连接 %1（%2）。</translation>
    </message>
    <message>
        <source>%1 answers, but not as a Subsonic server: check the address.</source>
        <translation>%1 有应答，但不是 Subsonic 服务器：请检查地址。</translation>
    </message>
    <message>
        <source>No music found in %1. Choose where your songs are:</source>
        <translation>%1 中没有找到音乐。请选择歌曲所在的位置：</translation>
    </message>
    <message>
        <source>The server refused: %1</source>
        <translation>服务器拒绝：%1</translation>
    </message>
    <message>
        <source>Sign in with:</source>
        <translation>登录方式：</translation>
    </message>
    <message>
        <source>User &amp;name and password</source>
        <translation>用户名和密码(&amp;N)</translation>
    </message>
    <message>
        <source>AP&amp;I key</source>
        <translation>API 密钥(&amp;I)</translation>
    </message>
    <message>
        <source>A&amp;PI key:</source>
        <translation>API 密钥(&amp;P)：</translation>
    </message>
    <message>
        <source>This server also takes an API key: choose &quot;API key&quot; to sign in without your password.</source>
        <translation>此服务器也接受 API 密钥：选择“API 密钥”即可不用密码登录。</translation>
    </message>
    <message>
        <source>Wrong API key.</source>
        <translation>API 密钥错误。</translation>
    </message>
    <message>
        <source>%1 takes no API key: sign in with your user name and password.</source>
        <translation>%1 不接受 API 密钥：请用用户名和密码登录。</translation>
    </message>
    <message>
        <source>%1 takes no password, only an API key: choose &quot;API key&quot; and give yours.</source>
        <translation>%1 不接受密码，只接受 API 密钥：请选择“API 密钥”并填写您的密钥。</translation>
    </message>
</context>
<context>
    <name>DesktopPage</name>
    <message>
        <source>Song &amp;notifications:</source>
        <translation>歌曲通知(&amp;N)：</translation>
    </message>
    <message>
        <source>Only while the window is hidden</source>
        <translation>仅在窗口隐藏时</translation>
    </message>
    <message>
        <source>Always</source>
        <translation>总是</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>从不</translation>
    </message>
    <message>
        <source>Start at &amp;login</source>
        <translation>登录时启动(&amp;L)</translation>
    </message>
    <message>
        <source>Put the window back in the &amp;middle</source>
        <translation>把窗口放回屏幕中央(&amp;M)</translation>
    </message>
    <message>
        <source>The window stands in the middle of the screen, and starts there until you move it.</source>
        <translation>窗口已回到屏幕中央，在你移动它之前都从那里启动。</translation>
    </message>
    <message>
        <source>Cannot remove %1</source>
        <translation>无法删除 %1</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
</context>
<context>
    <name>PlaybackPage</name>
    <message>
        <source>&amp;Learn from the songs I skip</source>
        <translation>从我跳过的歌曲中学习(&amp;L)</translation>
    </message>
    <message>
        <source>V&amp;olume:</source>
        <translation>音量(&amp;O)：</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>By song</source>
        <translation>按歌曲</translation>
    </message>
    <message>
        <source>By album</source>
        <translation>按专辑</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>&amp;ReplayGain:</source>
        <translation>回放增益(&amp;R)：</translation>
    </message>
    <message>
        <source>&amp;Pre-amp (dB):</source>
        <translation>前置放大（dB）(&amp;P)：</translation>
    </message>
    <message>
        <source>&amp;Without gain tags (dB):</source>
        <translation>无增益标签时（dB）(&amp;W)：</translation>
    </message>
    <message>
        <source>Cross&amp;fade (seconds):</source>
        <translation>交叉淡化（秒）(&amp;F)：</translation>
    </message>
    <message>
        <source>A gain in dB from %1 to %2, such as -3 or 2.5</source>
        <translation>请填写 %1 到 %2 之间的增益（dB），例如 -3 或 2.5</translation>
    </message>
    <message>
        <source>A number of seconds from 0 to %1 (0: the next song follows without a gap)</source>
        <translation>请填写 0 到 %1 之间的秒数（0：下一首无缝接上）</translation>
    </message>
    <message>
        <source>Offline cac&amp;he (MB):</source>
        <translation>离线缓存（MB）(&amp;H)：</translation>
    </message>
    <message>
        <source>How much of a Subsonic server&apos;s songs is kept on this computer, to play while the server cannot be reached; 0 keeps none</source>
        <translation>在本机保存多少 Subsonic 服务器的歌曲，供服务器无法连接时播放；0 表示不保存</translation>
    </message>
    <message>
        <source>A whole number of MB from 0 up, such as 1024</source>
        <translation>请填写 0 或更大的整数（MB），例如 1024</translation>
    </message>
</context>
<context>
    <name>NetworkPage</name>
    <message>
        <source>0, or a bitrate in kbit/s from %1 to %2, such as 96</source>
        <translation>0，或 %1 到 %2 之间的码率（kbit/s），例如 96</translation>
    </message>
    <message>
        <source>&amp;Highest bitrate (kbit/s, 0: as stored):</source>
        <translation>最高码率(&amp;H)（kbit/s，0：按存储原样）：</translation>
    </message>
    <message>
        <source>&amp;Format:</source>
        <translation>格式(&amp;F)：</translation>
    </message>
    <message>
        <source>raw, or a format&apos;s name in letters and digits, such as opus or mp3</source>
        <translation>raw，或由字母和数字组成的格式名，例如 opus 或 mp3</translation>
    </message>
    <message>
        <source>the server&apos;s choice</source>
        <translation>由服务器决定</translation>
    </message>
    <message>
        <source>raw: as stored, never converted; or a format the server offers, such as opus or mp3</source>
        <translation>raw：按存储原样，从不转码；或服务器提供的格式，例如 opus 或 mp3</translation>
    </message>
    <message>
        <source>On a &amp;metered network (kbit/s, 0: as above):</source>
        <translation>按流量计费的网络(&amp;M)（kbit/s，0：同上）：</translation>
    </message>
    <message>
        <source>On a metered network, &amp;play songs kept on this computer first</source>
        <translation>在按流量计费的网络上，优先播放(&amp;P)保存在本机的歌曲</translation>
    </message>
</context>
<context>
    <name>BansPage</name>
    <message>
        <source>Title, artist or source</source>
        <translation>标题、艺术家或来源</translation>
    </message>
    <message>
        <source>&amp;Find:</source>
        <translation>查找(&amp;F)：</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>标题</translation>
    </message>
    <message>
        <source>Artist</source>
        <translation>艺术家</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>来源</translation>
    </message>
    <message>
        <source>%1 on %2</source>
        <translation>%2 上的 %1</translation>
    </message>
    <message>
        <source>Delete plays the chosen song again</source>
        <translation>按 Delete 键恢复播放所选歌曲</translation>
    </message>
    <message>
        <source>Play again</source>
        <translation>恢复播放</translation>
    </message>
    <message>
        <source>Play %1 again</source>
        <translation>恢复播放 %1</translation>
    </message>
    <message>
        <source>No song is banned.</source>
        <translation>没有不再播放的歌曲。</translation>
    </message>
    <message>
        <source>No banned song holds “%1”.</source>
        <translation>没有含“%1”的不再播放歌曲。</translation>
    </message>
</context>
</TS>

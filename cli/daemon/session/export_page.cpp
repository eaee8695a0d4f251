// The replay page's template. Placeholders are {{NAME}}; export.cpp fills
// each once. The page loads xterm.js 5.5.0 and plays the recording's events
// with their recorded timing.
namespace record {

// Holds a whole HTML page as one string, whose script replays a recorded terminal session in the
// browser. Movement goes through seek: it has apply feed the events up to the wanted time to the
// terminal, then draw updates the bar and clock. During play, frame calls seek once per animation
// frame; arrow keys, the track and the timeline rows call it directly. EVENTS must be in time
// order, since apply stops at the first later event and the last one gives the duration. The
// extern declaration gives the const pointer external linkage, which it would otherwise lack.
extern const char* const kPageTemplate;

// Terminal output cannot be undone, so a seek to an earlier time resets the terminal and applies
// the events again from the first; a forward seek applies only those not yet reached. With the
// skip box checked, frame cuts a wait to its last second: at 10 s with the next event at 60 s, it
// jumps to 59 s. toggle renews last so that paused time is not played. A mark whose t is null gets
// a row but no tick, and its row seeks to 0. The PAGE delimiter is needed because COLORS contains
// a closing parenthesis followed by a quote.
const char* const kPageTemplate = R"PAGE(<!DOCTYPE html>
<html lang="{{LANG}}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{TITLE}} · Voro</title>
<link rel="stylesheet" href="https://cdn.jsdelivr.net/npm/@xterm/xterm@5.5.0/css/xterm.css">
<script src="https://cdn.jsdelivr.net/npm/@xterm/xterm@5.5.0/lib/xterm.js"></script>
<style>
:root{--bg:#17171b;--panel:#1f1f24;--line:rgba(255,255,255,.08);--text:rgba(255,255,255,.92);--dim:rgba(235,235,245,.6);--faint:rgba(235,235,245,.38);--accent:#0A84FF;--green:#30D158;--orange:#FF9F0A;--red:#FF453A;--teal:#64D2FF}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:14px -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif}
main{max-width:1180px;margin:0 auto;padding:28px 20px}
header{display:flex;gap:24px;align-items:flex-start;justify-content:space-between;flex-wrap:wrap;margin-bottom:18px}
h1{font-size:26px;margin:0 0 4px}
.sub{color:var(--dim)}
.task{color:var(--dim);margin:10px 0 0;white-space:pre-wrap;max-width:640px}
.stats{display:flex;gap:10px}
.stats div{background:var(--panel);border:1px solid var(--line);border-radius:10px;padding:8px 12px;min-width:84px}
.stats b{display:block;font-size:18px}
.stats span{color:var(--faint);font-size:12px}
.screen{background:#000;border-radius:12px;padding:12px;overflow:auto}
.controls{display:flex;align-items:center;gap:12px;margin:14px 0}
#play{width:38px;height:38px;border-radius:50%;border:0;background:var(--accent);color:#fff;font-size:14px;cursor:pointer;flex:none}
#time{color:var(--dim);min-width:110px;font-variant-numeric:tabular-nums}
#track{position:relative;flex:1;height:22px;cursor:pointer}
#rail{position:absolute;left:0;right:0;top:10px;height:3px;background:var(--line);border-radius:2px}
#fill{position:absolute;left:0;top:10px;height:3px;background:var(--accent);border-radius:2px;width:0}
.tick{position:absolute;top:5px;width:3px;height:13px;border-radius:1px;margin-left:-1px}
.speeds button{background:var(--panel);color:var(--dim);border:1px solid var(--line);border-radius:6px;padding:4px 7px;cursor:pointer}
.speeds button.on{color:#fff;border-color:var(--accent)}
label{color:var(--dim);white-space:nowrap}
#timeline{list-style:none;margin:8px 0 0;padding:0;border-top:1px solid var(--line)}
#timeline li{display:flex;gap:10px;align-items:baseline;padding:7px 4px;border-bottom:1px solid var(--line);cursor:pointer}
#timeline li:hover{background:var(--panel)}
#timeline .clock{color:var(--faint);font-variant-numeric:tabular-nums;flex:none}
#timeline .dot{width:8px;height:8px;border-radius:50%;flex:none;align-self:center}
#timeline li.tool{color:var(--dim);font-size:12px}
footer{color:var(--faint);font-size:12px;margin-top:26px}
</style>
</head>
<body>
<main>
<header>
<div><h1>{{TITLE}}</h1><div class="sub">{{SUBTITLE}}</div>{{TASK}}</div>
<div class="stats">{{STATS}}</div>
</header>
<div class="screen"><div id="term"></div></div>
<div class="controls">
<button id="play" title="{{SPACE}}">▶</button>
<span id="time">0s</span>
<div id="track"><div id="rail"></div><div id="fill"></div></div>
<span class="speeds"></span>
<label><input type="checkbox" id="skip" checked> {{SKIP}}</label>
</div>
<ul id="timeline"></ul>
<footer>{{FOOTER}}</footer>
</main>
<script>
const COLS={{COLS}},ROWS={{ROWS}};
const EVENTS={{EVENTS}};
const MARKS={{MARKS}};
const COLORS={prompt:"#0A84FF",tool:"rgba(235,235,245,.38)",ask:"#FF9F0A",done:"#30D158",error:"#FF453A",changes:"#64D2FF"};
const term=new Terminal({cols:COLS,rows:ROWS,fontSize:13,fontFamily:'"SF Mono",Menlo,monospace',theme:{background:"#000000"},disableStdin:true,cursorBlink:false,scrollback:10000});
term.open(document.getElementById("term"));
const timeOf=e=>Array.isArray(e)&&typeof e[0]==="number"?e[0]:0;
const duration=EVENTS.length?timeOf(EVENTS[EVENTS.length-1]):0;
let pos=0,next=0,playing=false,speed=2,applied=false,last=0;
const $=id=>document.getElementById(id);
function fmt(s){s=Math.floor(s);if(s<60)return s+"s";if(s<3600)return Math.floor(s/60)+"m "+String(s%60).padStart(2,"0")+"s";return Math.floor(s/3600)+"h "+String(Math.floor(s%3600/60)).padStart(2,"0")+"m";}
function draw(){$("fill").style.width=(duration?pos/duration*100:0)+"%";$("time").textContent=fmt(pos)+" / "+fmt(duration);$("play").textContent=playing?"❚❚":"▶";}
function apply(upTo){let out="";for(;next<EVENTS.length&&timeOf(EVENTS[next])<=upTo;next++){const e=EVENTS[next];if(!Array.isArray(e))continue;if(e[1]==="o"){out+=e[2];continue;}if(out){term.write(out);out="";}if(e[1]==="r"){const [c,r]=String(e[2]).split("x").map(Number);if(c>0&&r>0)term.resize(c,r);}}if(out)term.write(out);}
function seek(t){t=Math.max(0,Math.min(t,duration));if(t<pos||!applied){term.reset();term.resize(COLS,ROWS);next=0;applied=true;}apply(t);pos=t;draw();}
function frame(now){if(!playing)return;let step=(now-last)/1000*speed;last=now;let target=pos+step;if($("skip").checked&&next<EVENTS.length){const at=timeOf(EVENTS[next]);if(at-pos>1)target=Math.max(target,at-1);}if(target>=duration){seek(duration);playing=false;draw();return;}seek(target);requestAnimationFrame(frame);}
function toggle(){if(playing){playing=false;draw();return;}if(pos>=duration)seek(0);playing=true;last=performance.now();draw();requestAnimationFrame(frame);}
$("play").onclick=toggle;
document.addEventListener("keydown",e=>{if(e.code==="Space"){e.preventDefault();toggle();}else if(e.code==="ArrowRight")seek(pos+5);else if(e.code==="ArrowLeft")seek(pos-5);});
$("track").onclick=e=>{const r=$("track").getBoundingClientRect();seek((e.clientX-r.left)/r.width*duration);};
const speeds=document.querySelector(".speeds");
for(const s of [1,2,5,10,30]){const b=document.createElement("button");b.textContent=s+"×";if(s===speed)b.className="on";b.onclick=()=>{speed=s;for(const o of speeds.children)o.className="";b.className="on";};speeds.appendChild(b);}
for(const m of MARKS){const color=COLORS[m.kind]||COLORS.tool;if(duration&&m.t!==null){const tick=document.createElement("div");tick.className="tick";tick.style.left=(m.t/duration*100)+"%";tick.style.background=color;tick.title=m.text;$("track").appendChild(tick);}
const li=document.createElement("li");if(m.kind==="tool")li.className="tool";const clock=document.createElement("span");clock.className="clock";clock.textContent=m.clock;const dot=document.createElement("span");dot.className="dot";dot.style.background=color;const text=document.createElement("span");text.textContent=m.text;li.append(clock,dot,text);li.onclick=()=>{seek(Math.max(0,(m.t||0)-1));window.scrollTo({top:0,behavior:"smooth"});};$("timeline").appendChild(li);}
seek(0);toggle();
</script>
</body>
</html>
)PAGE";

}  // namespace record

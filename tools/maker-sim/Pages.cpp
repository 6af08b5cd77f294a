/*
 * Holds the built-in pages as complete HTML documents, with inline styles and script and no
 * external files, and looks them up by name. Apart from the banner's report requests and its
 * default target, a route serving one of them needs no other routes. The pages are constants, so
 * every run serves the same bytes.
 */
#include "Pages.h"

namespace makersim {
namespace {

// 600x330, the size of the installer's banner; the button's centre is at (300, 250).
constexpr char kBanner[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Corvane Lumen</title>
<style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; }
body { font-family: "Noto Sans", "Noto Sans CJK SC", sans-serif; color: #2b2f36; background: #eaf5fe; position: relative;
       -webkit-user-select: none; user-select: none; }
.disc { position: absolute; border-radius: 50%; background: #d3e9fb; }
#d1 { width: 300px; height: 300px; left: -110px; top: 170px; }
#d2 { width: 260px; height: 260px; right: -70px; top: -120px; }
#d3 { width: 110px; height: 110px; right: 30px; top: 240px; background: #bfe0fa; }
h1 { position: absolute; left: 0; right: 0; top: 92px; margin: 0; text-align: center; font-size: 26px; font-weight: 700; }
p { position: absolute; left: 0; right: 0; top: 140px; margin: 0; text-align: center; font-size: 15px; color: #5d6270; }
#open { position: absolute; left: 200px; top: 228px; width: 200px; height: 44px; border: 0; border-radius: 8px;
        background: #1398f0; color: #fff; font: 700 15px "Noto Sans", "Noto Sans CJK SC", sans-serif; cursor: pointer; }
#open:hover { background: #0f86d6; }
</style></head>
<body>
<div class="disc" id="d1"></div><div class="disc" id="d2"></div><div class="disc" id="d3"></div>
<h1>Corvane Lumen is on its way</h1>
<p>While it downloads, have a look at what is new in this version.</p>
<button id="open" type="button">See what's new</button>
<script>
function report(kind, text) {
  var x = new XMLHttpRequest();
  x.open('GET', '/banner/' + kind + '?text=' + encodeURIComponent(String(text)), true);
  x.send();
}
function CVAppInvoke(text) { report('invoked', text); }
document.getElementById('open').addEventListener('click', function () {
  var target = new URLSearchParams(location.search).get('open') || (location.origin + '/lumen/whats-new');
  var request = JSON.stringify({ action: 'CV_APP_OPEN_BROWSER', mode: 'h5_to_app', session_id: '1234567',
                                 version: '1.0', params: { url: target } });
  var answer = window.external && window.external.CVClientFunction ? window.external.CVClientFunction(request)
                                                                   : 'no bridge';
  report('answered', answer);
});
</script>
</body></html>
)";

// A static page with no script that only has to render and scroll. Each of its headings has an id,
// so a link with that fragment lands on the right section.
constexpr char kLicence[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Corvane Lumen: licence and privacy</title>
<style>
body { margin: 0; padding: 6px 10px; font: 12px/1.5 "Noto Sans", "Noto Sans CJK SC", sans-serif; color: #5d6270; background: #fff; }
h2 { margin: 10px 0 4px; font-size: 13px; color: #2b2f36; }
p { margin: 0 0 6px; }
</style></head>
<body>
<h2 id="license">Licence agreement</h2>
<p>Corvane grants you a personal, non-exclusive licence to install and use Corvane Lumen on the devices you own or
control. You may not sell, rent or sublicense the software, nor remove its notices.</p>
<p>The software is provided as it is. Corvane is liable only as far as the law of your country requires.</p>
<h2 id="privacy">Privacy policy</h2>
<p>The installer sends Corvane the product it installs, its version, the language you chose and whether the
installation succeeded, with an identifier of this computer that is not linked to your name.</p>
<p>It does not read your files, and nothing it sends is sold or shared with advertisers.</p>
</body></html>
)";

}  // namespace

// Matches the exact, case-sensitive name. The pointer refers to static storage that lives for the
// whole program, so the caller must neither free nor change it.
const char* BuiltInPage(const std::string& name) {
  if (name == "banner") return kBanner;
  if (name == "licence") return kLicence;
  return nullptr;
}

}  // namespace makersim

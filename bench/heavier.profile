# The sample viewer's pages read with patterns of the kind users write: classes, escapes and
# exact attributes instead of the built-in rules' literal heads and tails. It finds the same
# photos; the scan benchmark prices the difference (bench/scan.sh).
name = heavier
gallery = /n/{account}?vm=grid
next = /n/{account}/?{marker}&vm=grid
popular = /popular?vm=grid
pod = photooftheday
photo = <img class="thumb" src="https?://[^"]+_6\.jpg"
photo_rewrite = <img class="thumb" src=" =>
photo_rewrite = _6.jpg" => _7.jpg
thumbnail_rewrite = <img class="thumb" src=" =>
thumbnail_rewrite = " =>
next_link = npk=\d+" rel="next">
next_rewrite = " rel="next"> =>

# Picvault's viewer profile: how the gallery viewer's addresses are formed and how its pages
# are read. These are the rules built into Picvault; to read another viewer, or this one after
# it changed its pages, copy this file, edit the copy and name it with --profile FILE (or
# PICVAULT_PROFILE=FILE in the environment or the settings file).
#
# One KEY = VALUE a line; lines starting with # are comments. Patterns are PCRE2 patterns over
# the page's text, searched for in UTF-8 with any newline convention; '.' never crosses a line
# end. A rewrite is FIND => REPLACE (REPLACE may be empty), FIND compared without regard to
# letter case, applied to every occurrence, in the order the lines come.

name = default

# Addresses, from the viewer's base address on. {account} is the account name, {marker} the
# marker of a next-page link.
gallery = /n/{account}?vm=grid
next = /n/{account}/?{marker}&vm=grid
popular = /popular?vm=grid
pod = photooftheday

# A photo: from the thumbnail's src attribute to the end of the last thumbnail name on its
# line. Its full-size address and its thumbnail's address are the match, rewritten.
photo = src="https?://.*_6.jpg
photo_rewrite = src=" =>
photo_rewrite = _6. => _7.
thumbnail_rewrite = src=" =>

# The link to the next page: the last one on a page gives the marker.
next_link = npk=.*rel="next">
next_rewrite = " rel="next"> =>

# A page that holds no photo and no next-page link is a challenge or rate-limit page when it
# matches `blocked` (by default, a title of "Just a moment", "Attention Required", "Access
# denied" or "Too Many Requests", or the words "captcha" or "cf-chl", in any letter case), and
# the first page of an empty gallery when it matches `empty` (this viewer has no such page).

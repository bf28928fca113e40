-- Makes the guide's chapters one page (scripts/guide.sh): a link to a chapter's file becomes a
-- link to that chapter's heading, a link into a chapter a link to the anchor on the page, and
-- the page refuses to be made with a link to an anchor that is not on it.

local function chapter_id(number)
  return "chapter-" .. number
end

-- "# 1. Installing" is chapter 01's heading. The front page's heading (the one without a number)
-- is the page's title, shown above the table of contents: it is not repeated below it.
function Header(header)
  if header.level == 1 then
    local text = pandoc.utils.stringify(header.content)
    local number = text:match("^(%d+)%.")
    if number then
      header.identifier = chapter_id(string.format("%02d", tonumber(number)))
    else
      return {}
    end
  end
  return header
end

function Link(link)
  local number, fragment = link.target:match("^(%d%d)%-[%w%-]+%.md#(.+)$")
  if number then
    link.target = "#" .. fragment
    return link
  end
  number = link.target:match("^(%d%d)%-[%w%-]+%.md$")
  if number then
    link.target = "#" .. chapter_id(number)
    return link
  end
  return link
end

-- Every in-page link must lead somewhere.
function Pandoc(doc)
  local ids, targets = {}, {}
  local function note_id(element)
    if element.identifier and element.identifier ~= "" then ids[element.identifier] = true end
  end
  doc:walk({
    Header = note_id, Div = note_id, Span = note_id, CodeBlock = note_id, Image = note_id,
    RawInline = function(raw)
      for id in raw.text:gmatch('id="([^"]+)"') do ids[id] = true end
    end,
    Link = function(link)
      local fragment = link.target:match("^#(.+)$")
      if fragment then table.insert(targets, fragment) end
    end,
  })
  local broken = {}
  for _, fragment in ipairs(targets) do
    if not ids[fragment] then table.insert(broken, "#" .. fragment) end
  end
  if #broken > 0 then
    error("links to anchors the guide does not have: " .. table.concat(broken, ", "))
  end
  return doc
end

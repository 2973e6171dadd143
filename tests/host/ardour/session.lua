-- Headless Ardour session steps for the plug-in test: ardour7-lua session.lua <dir> <name> <step>
--   prepare: nothing; a first run sets up Ardour's configuration (and clears its plug-in caches)
--   create: a new session with a track and the plug-in on it; save and close
--   check:  load the session, check the plug-in came back, close
--   resave: load the session, check the plug-in came back, save and close
-- Each step runs in a process of its own, as a project opened on another day.
local dir, name, step = arg[1], arg[2], arg[3]
local PluginName = "ZELK Rudidod"

local function report(text)
  print(text)
  io.stdout:flush()
end

local function fail(text)
  report("ZELK-FAIL: " .. text)
  os.exit(1)
end

local function plugin_on(session)
  local track = session:route_by_name("Track")
  if track:isnil() then fail("track missing") end
  local proc = track:nth_plugin(0)
  if proc:isnil() then fail("plug-in missing from the track") end
  local insert = proc:to_plugininsert()
  if insert:isnil() or insert:plugin(0):isnil() then fail("plug-in did not load") end
  if insert:plugin(0):name() ~= PluginName then fail("unexpected plug-in " .. insert:plugin(0):name()) end
end

if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no dummy backend") end

-- Every Lua reference to a route or processor goes before the session closes; one collected
-- after it would touch the gone session.
local function close()
  collectgarbage("collect")
  close_session()
end

local function add_plugin(s)
  local found = false
  for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if p.name == PluginName then found = true end
  end
  if not found then
    for p in ARDOUR.LuaAPI.list_plugins():iter() do report("listed: " .. p.name .. " " .. p.path) end
    fail("plug-in not in the plug-in list (scanner cache, VST3_PATH)")
  end
  local tracks = s:new_audio_track(2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                   ARDOUR.TrackMode.Normal, true)
  local proc = ARDOUR.LuaAPI.new_plugin(s, PluginName, ARDOUR.PluginType.VST3, "")
  if proc:isnil() then fail("plug-in not instantiated") end
  if tracks:front():add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("plug-in not added") end
end

if step == "prepare" then
  report("ZELK-OK: configuration ready")
elseif step == "create" then
  local s = create_session(dir, name, 48000)
  if not s then fail("session not created") end
  add_plugin(s)
  -- Let the engine run the plug-in for a moment.
  ARDOUR.LuaAPI.usleep(500000)
  if s:save_state("", false, false, false, false, false) ~= 0 then fail("save failed") end
  s = nil
  close()
  report("ZELK-OK: created and saved")
elseif step == "check" then
  local s = load_session(dir, name)
  if not s then fail("session not loaded") end
  plugin_on(s)
  s = nil
  close()
  report("ZELK-OK: reloaded with the plug-in")
elseif step == "resave" then
  local s = load_session(dir, name)
  if not s then fail("session not loaded") end
  plugin_on(s)
  ARDOUR.LuaAPI.usleep(200000)
  if s:save_state("", false, false, false, false, false) ~= 0 then fail("save failed") end
  s = nil
  close()
  report("ZELK-OK: reloaded and saved again")
else
  fail("unknown step " .. tostring(step))
end

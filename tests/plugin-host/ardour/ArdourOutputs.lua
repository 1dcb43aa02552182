-- RH-FUNX's LV2 in a headless Ardour session (the Dummy backend at 48 kHz): a MIDI track with the
-- instrument, a generator of bass drum notes before it and a peak probe after it. First as Ardour sets
-- up a new track (the instrument's main output pair feeds the track; its other ports share one scratch
-- buffer): the bass drum plays in the track. Then with the instrument's sixteen outputs all fed to the
-- track, as its pin connections do it: the bass drum plays on ports 3 and 4, the "Kick" output, alone.
-- Run by ArdourTest.cmake, which sets LV2_PATH, HOME (whose Ardour scripts folder holds the generator
-- and the probe) and SESSION_DIR. Exits with an error at the first check that fails.

io.stdout:setvbuf ("no")
local failures = 0
local function check (condition, what)
	print ((condition and "ok: " or "FAILED: ") .. what)
	if not condition then failures = failures + 1 end
end

ARDOUR.config ():set_hide_dummy_backend (false)
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the audio engine does not start")
Session = create_session (os.getenv ("SESSION_DIR"), "outputs", 48000)
assert (Session, "no session")

-- Everything that holds the track lives in this block and is collected before the session closes
-- (a track that outlives its session takes the interpreter down).
do
	local info = ARDOUR.LuaAPI.new_plugin_info ("https://zuvo.example/plugins/rh-funx", ARDOUR.PluginType.LV2)
	assert (not info:isnil (), "Ardour does not find RH-FUNX")
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		true, info, nil, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	local track
	for t in tracks:iter () do track = t end
	assert (track, "no track")
	local instrument = track:nth_plugin (0)
	local insert = instrument:to_insert ()

	local ports = insert:natural_output_streams ():n_audio ()
	check (ports == 16, "the instrument shows sixteen audio output ports (" .. ports .. ")")
	local plugin = insert:plugin (0)
	local names = {}
	for i = 0, ports - 1 do
		names[i + 1] = plugin:describe_io_port (ARDOUR.DataType ("audio"), false, i).name
	end
	print ("  ports: " .. table.concat (names, ", "))
	check (names[1] == "Output L" and names[3] == "Kick L" and names[4] == "Kick R" and names[16] == "Ambience R",
		"the ports are named after their outputs")

	local kicks = ARDOUR.LuaAPI.new_luaproc (Session, "RH-FUNX test kicks")
	local probe = ARDOUR.LuaAPI.new_luaproc (Session, "RH-FUNX test peaks")
	assert (not kicks:isnil () and not probe:isnil (), "the test's Lua processors are missing")
	track:add_processor_by_index (kicks, 0, nil, true)
	track:add_processor_by_index (probe, 2, nil, true)

	local function peaks ()
		local memory = probe:to_insert ():plugin (0):to_luaproc ():shmem ()
		memory:clear ()
		ARDOUR.LuaAPI.usleep (2000000)
		local p = memory:to_float (0):array ()
		local shown = {}
		for c = 1, 16 do shown[c] = string.format ("%.3f", p[c]) end
		print ("  peaks: " .. table.concat (shown, " "))
		return p
	end

	-- As Ardour sets up a new track.
	check (insert:output_streams ():n_audio () == 2, "a new track takes the main output pair")
	local p = peaks ()
	check (p[1] > 0.01 and p[2] > 0.01, "the bass drum plays in the track")

	-- Every output of the instrument into the track.
	check (track:customize_plugin_insert (instrument, 1, ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 16),
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)), "the instrument's outputs can be given to the track")
	local map = ARDOUR.ChanMapping ()
	for i = 0, 15 do map:set (ARDOUR.DataType ("audio"), i, i) end
	insert:set_output_map (0, map)
	check (insert:output_streams ():n_audio () == 16, "the track takes all sixteen")
	ARDOUR.LuaAPI.usleep (500000)
	p = peaks ()
	check (p[3] > 0.01 and p[4] > 0.01, "the bass drum reaches ports 3 and 4, the Kick output")
	check (p[1] == 0 and p[2] == 0, "and leaves the main output pair")

end
collectgarbage ()
close_session ()
if failures > 0 then
	error (failures .. " check(s) failed")
end

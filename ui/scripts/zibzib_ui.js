// The RH-FUNX window: 1096 x 632. Places follow the artwork (ui/artwork/Layout.h).

var FONT = "Inter-Regular.otf";
var FONT_MEDIUM = "Inter-Medium.otf";
var FONT_SEMIBOLD = "Inter-SemiBold.otf";
var FONT_BOLD = "Inter-Bold.otf";
var TEXT = "E6E6EA";
var MUTED = "8C8C98";
var ACCENT = "FF7A1A";

JSObject.setProperties({ width: 1096, height: 632, contextmenu_enabled: true });

JSObject.addUIStateGroup({ name: "AboutOverlay", states: ["Hidden", "Visible"] });
JSObject.addUIStateGroup({ name: "SavePatchOverlay", states: ["Hidden", "Visible"] });
JSObject.addUIStateGroup({ name: "UpdateOverlay", states: ["Hidden", "Visible"] });

// ---- Background --------------------------------------------------------------------------------
JSObject.addControl({ type: "image", file_name: "Funx Background.png", x: 0, y: 0, image_defines_control_size: true,
                      component_id: "background" });

// ---- Mix character and drum kit ----------------------------------------------------------------
JSObject.addControl({ type: "slider", param_identifier: "character", component_id: "character", x: 402, y: 104,
                      images: { file_name_sprite: "Mix Selector.png", sprite_frames: 6 },
                      inverted: true, mouse_wheel_enabled: true, sensitivity: 40 });
JSObject.addControl({ type: "multi_segmented_button", param_identifier: "kit", component_id: "Drum Kit",
                      x: 34, y: 100, width: 324, height: 186, horizontal: true, font: FONT_BOLD, font_size: 14 });
// The content in the kit grid's free cell: its kits (and grooves) from another content file.
JSObject.addControl({ type: "content_chooser", component_id: "content_chooser", identifier: "content_chooser",
                      x: 253, y: 196, width: 102, height: 87, font: FONT_BOLD, font_size: 12, caption_font: FONT_SEMIBOLD,
                      caption_font_size: 8, textColor: TEXT, captionColor: MUTED, accentColor: ACCENT });
JSObject.addControl({ type: "slider", param_identifier: "characteramount", component_id: "characteramount", x: 592, y: 96,
                      images: { file_name_sprite: "Slider Vertical.png", sprite_frames: 128 }, sensitivity: 170 });
JSObject.addControl({ type: "slider", param_identifier: "special", component_id: "special", x: 650, y: 96,
                      images: { file_name_sprite: "Slider Vertical.png", sprite_frames: 128 }, sensitivity: 170 });

// ---- Master ------------------------------------------------------------------------------------
JSObject.addControl({ type: "knob", param_identifier: "filter", component_id: "filter", x: 744, y: 118, inverted: true,
                      sensitivity: 40 * 5, images: { file_name_sprite: "Rotary Knob Bipolar.png", sprite_frames: 128 } });
JSObject.addControl({ type: "knob", param_identifier: "reverb", component_id: "reverb", x: 862, y: 118, inverted: true,
                      sensitivity: 40 * 5, images: { file_name_sprite: "Rotary Knob Linear.png", sprite_frames: 128 } });

// ---- Phrase keyboard and wheels ----------------------------------------------------------------
JSObject.addControl({ type: "roduvaz_keyboard", param_identifier: "phrase", component_id: "roduvaz_keyboard",
                      x: 48, y: 534, width: 1000, height: 76, low_key: 36, high_key: 36 + 12 * 4 - 1,
                      black_height: 37, black_width: 24, white_width: 40 });
JSObject.addControl({ type: "slider", param_identifier: "pitchwheel", component_id: "pitchwheel", direction: "horizontal",
                      x: 906, y: 378, width: 150, height: 20, val_snap_on_mouseUp: 0, mouse_action_enabled: true });
JSObject.addControl({ type: "slider", param_identifier: "modhwheel", component_id: "modhwheel", direction: "horizontal",
                      x: 906, y: 436, width: 150, height: 20, inverted: false });

// ---- The sound played last ---------------------------------------------------------------------
JSObject.addControl({ type: "label", component_id: "InstrumentSelected", identifier: "InstrumentSelected", text: "",
                      x: 412, y: 368, width: 196, height: 36, font: FONT_BOLD, font_size: 22, textColor: TEXT,
                      textAlign: "left" });
for (var n = 1; n <= 16; ++n)
{
    JSObject.addControl({ type: "4StateToggle", param_identifier: "mute" + n, component_id: "mute" + n,
                          x: 400, y: 424, width: 64, height: 30, images: { file_name_sprite: "Toggle Mute.png" } });
    JSObject.addControl({ type: "4StateToggle", param_identifier: "solo" + n, component_id: "solo" + n,
                          x: 474, y: 424, width: 64, height: 30, images: { file_name_sprite: "Toggle Solo.png" } });
    JSObject.addControl({ type: "knob", param_identifier: "volume" + n, component_id: "volume" + n, x: 646, y: 370,
                          sensitivity: 200, images: { file_name_sprite: "Rotary Knob Small Linear.png", sprite_frames: 128 } });
    JSObject.addControl({ type: "knob", param_identifier: "decay" + n, component_id: "decay" + n, x: 730, y: 370,
                          inverted: true, sensitivity: 200,
                          images: { file_name_sprite: "Rotary Knob Small Linear.png", sprite_frames: 128 } });
    JSObject.addControl({ type: "knob", param_identifier: "tune" + n, component_id: "tune" + n, x: 814, y: 370,
                          inverted: true, sensitivity: 200,
                          images: { file_name_sprite: "Rotary Knob Small Bipolar.png", sprite_frames: 128 } });
}

// ---- Groove ------------------------------------------------------------------------------------
JSObject.addControl({ type: "4StateToggle", param_identifier: "latch", component_id: "latch", x: 36, y: 418, width: 76,
                      height: 30, images: { file_name_sprite: "Toggle Latch.png" } });
JSObject.addControl({ type: "knob", param_identifier: "speed", component_id: "speed", x: 160, y: 412, inverted: true,
                      sensitivity: 120, images: { file_name_sprite: "Rotary Knob Small Linear.png", sprite_frames: 128 } });
JSObject.addControl({ type: "knob", param_identifier: "swing", component_id: "swing", x: 262, y: 412, inverted: true,
                      sensitivity: 200, images: { file_name_sprite: "Rotary Knob Small Bipolar.png", sprite_frames: 128 } });
JSObject.addControl({ type: "knob", param_identifier: "volume", component_id: "volume", x: 980, y: 118, inverted: true,
                      sensitivity: 40 * 5, images: { file_name_sprite: "Rotary Knob Linear.png", sprite_frames: 128 } });
JSObject.addControl({ type: "value_display", param_identifier: "filter", component_id: "filter_value", x: 740, y: 220,
                      width: 84, height: 24, font: FONT_MEDIUM, font_size: 12, textColor: ACCENT, textAlign: "center" });
JSObject.addControl({ type: "value_display", param_identifier: "reverb", component_id: "reverb_value", x: 858, y: 220,
                      width: 84, height: 24, font: FONT_MEDIUM, font_size: 12, textColor: ACCENT, textAlign: "center" });
JSObject.addControl({ type: "value_display", param_identifier: "volume", component_id: "volume_value", x: 976, y: 220,
                      width: 84, height: 24, font: FONT_MEDIUM, font_size: 12, textColor: ACCENT, textAlign: "center" });

// ---- Presets -----------------------------------------------------------------------------------
JSObject.addControl({ type: "patch_loader", component_id: "patch_loader", identifier: "patch_loader",
                      x: 412, y: 12, width: 272, height: 28, font: FONT_SEMIBOLD, font_size: 14, textAlign: "center",
                      textColor: "FFA14D" });
JSObject.addControl({ type: "image_button", component_id: "prev_preset", identifier: "prev_preset", action: "prev_preset",
                      x: 379, y: 12, width: 28, height: 28, file_name_image: "Button Previous.png",
                      images: { file_name_sprite: "Button Previous.png", sprite_frames: 3 } });
JSObject.addControl({ type: "image_button", component_id: "next_preset", identifier: "next_preset", action: "next_preset",
                      x: 689, y: 12, width: 28, height: 28, file_name_image: "Button Next.png",
                      images: { file_name_sprite: "Button Next.png", sprite_frames: 3 } });
JSObject.addControl({ type: "label", component_id: "savebutton", identifier: "savebutton", action: "save_patch", text: "SAVE",
                      x: 732, y: 12, width: 60, height: 28, font: FONT_SEMIBOLD, font_size: 11, textColor: TEXT,
                      cornerRadius: 6, border: 1, borderColor: "3C3C47", backgroundColor: "2A2A33",
                      hoverColors: { borderColor: ACCENT, backgroundColor: "34343E", textColor: "FFFFFF" },
                      pressedColors: { borderColor: ACCENT, backgroundColor: "18181D", textColor: ACCENT } });
JSObject.addControl({ type: "label", component_id: "saveasbutton", identifier: "saveasbutton", action: "open_patch_saver",
                      text: "SAVE AS", x: 798, y: 12, width: 76, height: 28, font: FONT_SEMIBOLD, font_size: 11,
                      textColor: TEXT, cornerRadius: 6, border: 1, borderColor: "3C3C47", backgroundColor: "2A2A33",
                      hoverColors: { borderColor: ACCENT, backgroundColor: "34343E", textColor: "FFFFFF" },
                      pressedColors: { borderColor: ACCENT, backgroundColor: "18181D", textColor: ACCENT } });

// ---- About, update -----------------------------------------------------------------------------
JSObject.addControl({ type: "state_trigger_button", identifier: "about_button", component_id: "about_button",
                      x: 1048, y: 12, width: 28, height: 28, text: "",
                      images: { file_name_sprite: "Button About.png", sprite_frames: 3 },
                      ui_state_trigger: { group_name: "AboutOverlay", states: ["Visible"] } });
JSObject.addControl({ type: "update_button", identifier: "check_update_button", component_id: "check_update_button",
                      x: 1012, y: 12, width: 28, height: 28,
                      images: { file_name_sprite: "Button Update.png", sprite_frames: 3 },
                      ui_state_trigger: { group_name: "UpdateOverlay", states: ["Visible"] } });
JSObject.addControl({ type: "update_overlay", component_id: "update_overlay", x: 733, y: 38, width: 322, height: 306,
                      ui_state_group: { name: "UpdateOverlay", visible_in_states: ["Visible"] } });

// ---- Style -------------------------------------------------------------------------------------
JSObject.addControl({ type: "combobox", param_identifier: "style", component_id: "style", x: 36, y: 362, width: 238,
                      height: 32, style: "combobox_style" });
JSObject.addControl({ type: "previous_button", param_identifier: "style", component_id: "style_previous", x: 282, y: 364,
                      width: 28, height: 28, images: { file_name_sprite: "Button Previous.png", sprite_frames: 3 } });
JSObject.addControl({ type: "next_button", param_identifier: "style", component_id: "style_next", x: 316, y: 364,
                      width: 28, height: 28, images: { file_name_sprite: "Button Next.png", sprite_frames: 3 } });

// ---- About overlay -----------------------------------------------------------------------------
JSObject.addControl({ type: "label", component_id: "about_overlay_container", identifier: "about_overlay_container",
                      x: 0, y: 0, width: 1096, height: 632, text: "", backgroundColor: "B80A0A0D",
                      ui_state_group: { name: "AboutOverlay", visible_in_states: ["Visible"] },
                      ui_state_trigger: { group_name: "AboutOverlay", states: ["Hidden"] } });
JSObject.addControl({ type: "label", parent_component_id: "about_overlay_container", component_id: "about_overlay",
                      identifier: "about_overlay", x: 298, y: 126, width: 500, height: 380, text: "",
                      cornerRadius: 12, border: 1, borderColor: "3A3A45", backgroundColor: "1E1E25",
                      shadowRadius: 24, shadowAlpha: 0.6, shadowOffset: [0, 6] });
var ABOUT = "about_overlay_container/about_overlay";
JSObject.addControl({ type: "label", parent_component_id: ABOUT, component_id: "about_name_lbl", identifier: "about_name_lbl",
                      text: "$NAME", escapeVariables: true, x: 0, y: 34, width: 500, height: 40, font: FONT_BOLD,
                      font_size: 30, textColor: TEXT });
JSObject.addControl({ type: "label", parent_component_id: ABOUT, component_id: "about_tagline", text: "GROOVE MACHINE",
                      x: 0, y: 74, width: 500, height: 18, font: FONT_SEMIBOLD, font_size: 10, textColor: ACCENT });
JSObject.addControl({ type: "label", parent_component_id: ABOUT, component_id: "about_version",
                      text: "Version $VERSION  /  Build: $OS$BUILD  /  $BITbit", escapeVariables: true,
                      x: 0, y: 100, width: 500, height: 20, font: FONT, font_size: 12, textColor: MUTED });
var LINKS = [["visit_website_btn", "Visit the website"], ["show_user_manual_btn", "User manual"],
             ["show_license_agreement_btn", "License agreement"], ["show_acknowledgments_btn", "Acknowledgments"],
             ["contact_support_btn", "Contact support"]];
for (var i = 0; i < LINKS.length; ++i)
{
    JSObject.addControl({ type: "label", parent_component_id: ABOUT, component_id: LINKS[i][0], identifier: LINKS[i][0],
                          text: LINKS[i][1], x: 130, y: 140 + i * 38, width: 240, height: 30, font: FONT_MEDIUM,
                          font_size: 13, textColor: TEXT, cornerRadius: 6, border: 1, borderColor: "33333E",
                          backgroundColor: "26262E",
                          hoverColors: { borderColor: ACCENT, backgroundColor: "2E2E38", textColor: "FFFFFF" },
                          pressedColors: { borderColor: ACCENT, backgroundColor: "18181D", textColor: ACCENT } });
}
JSObject.addControl({ type: "label", parent_component_id: ABOUT, component_id: "about_close", text: "CLOSE",
                      x: 200, y: 336, width: 100, height: 28, font: FONT_SEMIBOLD, font_size: 11, textColor: MUTED,
                      hoverColors: { textColor: "FFFFFF" }, pressedColors: { textColor: ACCENT },
                      ui_state_trigger: { group_name: "AboutOverlay", states: ["Hidden"] } });

// ---- Save overlay ------------------------------------------------------------------------------
JSObject.addControl({ type: "label", component_id: "save_overlay_container", identifier: "save_overlay_container",
                      x: 0, y: 0, width: 1096, height: 632, text: "", backgroundColor: "B80A0A0D",
                      ui_state_group: { name: "SavePatchOverlay", visible_in_states: ["Visible"] } });
JSObject.addControl({ type: "label", parent_component_id: "save_overlay_container", component_id: "save_overlay",
                      identifier: "save_overlay", x: 338, y: 176, width: 420, height: 250, text: "",
                      cornerRadius: 12, border: 1, borderColor: "3A3A45", backgroundColor: "1E1E25",
                      shadowRadius: 24, shadowAlpha: 0.6, shadowOffset: [0, 6] });
var SAVE = "save_overlay_container/save_overlay";
JSObject.addControl({ type: "label", parent_component_id: SAVE, component_id: "save_title", text: "SAVE PRESET",
                      x: 30, y: 24, width: 360, height: 24, font: FONT_BOLD, font_size: 15, textColor: TEXT,
                      textAlign: "left" });
JSObject.addControl({ type: "label", parent_component_id: SAVE, component_id: "save_hint",
                      text: "Your presets are listed under User.", x: 30, y: 50, width: 360, height: 18, font: FONT,
                      font_size: 11, textColor: MUTED, textAlign: "left" });
JSObject.addControl({ type: "textbox", parent_component_id: SAVE, component_id: "save_patch_name", x: 30, y: 84,
                      width: 360, height: 36, text: "", font: FONT_MEDIUM, font_size: 15, textColor: TEXT,
                      backgroundColor: "0E0E12", outlineColor: "33333E", focusedOutlineColor: ACCENT,
                      highlightColor: "66FF7A1A", highlightedTextColor: "FFFFFF", border: [9, 10, 6, 10],
                      activeTextColor: TEXT });
JSObject.addControl({ type: "label", parent_component_id: SAVE, component_id: "save_patch_char_counter", text: "",
                      x: 30, y: 122, width: 360, height: 16, font: FONT, font_size: 10, textColor: MUTED,
                      textAlign: "right" });
JSObject.addControl({ type: "label", parent_component_id: SAVE, component_id: "save_patch_error", text: "",
                      x: 30, y: 140, width: 360, height: 34, font: FONT_MEDIUM, font_size: 12, textColor: "FF4D6A",
                      textAlign: "left" });
JSObject.addControl({ type: "rc_text_button", parent_component_id: SAVE, component_id: "save_cancel",
                      action: "close_patch_saver", text: "CANCEL", x: 30, y: 190, width: 170, height: 36,
                      font: FONT_SEMIBOLD, font_size: 12, corner_size: 8, outline_thickness: 1,
                      colours: { button: "26262E", button_pressed: "18181D", text: "B4B4B7", text_pressed: "FFFFFF",
                                 outline: "3A3A45", outline_pressed: "55555F" } });
JSObject.addControl({ type: "rc_text_button", parent_component_id: SAVE, component_id: "save_confirm",
                      action: "save_patch_as", text: "SAVE", x: 220, y: 190, width: 170, height: 36,
                      font: FONT_BOLD, font_size: 12, corner_size: 8, outline_thickness: 0,
                      colours: { button: ACCENT, button_pressed: "D9600A", text: "1A1208", text_pressed: "1A1208",
                                 outline: ACCENT, outline_pressed: ACCENT } });

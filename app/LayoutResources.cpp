/*
 * Carries the window's layout as XRC text and puts it, with the logo, where wxWidgets can load it
 * by name. The flow runs from the byte arrays through wxMemoryFSHandler's store to the global
 * wxXmlResource, which parses the layout at once but fetches the logo only when the panel is
 * created. The names below tie the steps together: the layout refers to the logo by file name
 * alone, so both entries share one folder.
 */
#include "app/LayoutResources.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/link.h>
#include <wx/xrc/xmlres.h>

#include <memory>

// The text starts right after the opening parenthesis because an XML declaration must be the very
// first thing in its document; a line break before it would make the parse fail. The bitmap path
// is resolved against the layout's own location, so it must match the file part of kLogoFile.
extern const char kLayoutXrc[] = R"XRC(<?xml version="1.0" encoding="windows-1252"?>
<resource version="2.3.0.1" xmlns="http://www.wxwindows.org/wxxrc">
    <object class="wxPanel" name="ID_PANEL" subclass="myXRCPanel">
        <size>400,170</size>
        <bg>#b31515</bg>
        <object class="wxBoxSizer">
            <orient>wxVERTICAL</orient>
            <object class="sizeritem">
                <flag>wxALIGN_CENTER_HORIZONTAL|wxTOP</flag>
                <border>5</border>
                <object class="wxBoxSizer">
                    <orient>wxHORIZONTAL</orient>
                    <object class="sizeritem">
                        <flag>wxALIGN_CENTER_VERTICAL</flag>
                        <border>0</border>
                        <object class="wxStaticBitmap" name="ID_LOGO">
                            <size>274,85</size>
                            <bitmap>xrc_panel$logo.xpm</bitmap>
                        </object>
                    </object>
                </object>
            </object>
            <object class="sizeritem">
                <flag>wxGROW|wxLEFT|wxRIGHT</flag>
                <border>2</border>
                <option>1</option>
                <object class="wxStaticText" name="ID_OS_STATIC_TEXT">
                    <style>wxALIGN_CENTRE|wxST_NO_AUTORESIZE</style>
                    <label>OS v0.01, build 1</label>
                </object>
            </object>
            <object class="spacer">
                <flag>wxALIGN_CENTER_HORIZONTAL|wxTOP</flag>
                <border>5</border>
                <size>5,5</size>
            </object>
            <object class="sizeritem">
                <flag>wxGROW</flag>
                <border>0</border>
                <object class="wxBoxSizer">
                    <orient>wxHORIZONTAL</orient>
                    <object class="spacer">
                        <flag>wxALIGN_CENTER_VERTICAL|wxALL</flag>
                        <border>4</border>
                        <size>5,5</size>
                    </object>
                    <object class="sizeritem">
                        <flag>wxALIGN_BOTTOM|wxBOTTOM|wxADJUST_MINSIZE</flag>
                        <border>5</border>
                        <object class="wxStaticText" name="ID_STATIC_TEXT">
                            <size>300,-1</size>
                            <label>Please connect your Orla Tessa to the USB port.</label>
                        </object>
                    </object>
                    <object class="sizeritem">
                        <flag>wxALIGN_CENTER_VERTICAL|wxTOP|wxBOTTOM</flag>
                        <border>3</border>
                        <object class="wxButton" name="ID_UPDATE_BUTTON">
                            <style>wxBU_EXACTFIT</style>
                            <label>Update</label>
                        </object>
                    </object>
                    <object class="spacer">
                        <flag>wxALIGN_CENTER_VERTICAL|wxALL</flag>
                        <border>4</border>
                        <size>5,5</size>
                    </object>
                </object>
            </object>
            <object class="sizeritem">
                <flag>wxALIGN_CENTER_HORIZONTAL|wxALL</flag>
                <border>2</border>
                <object class="wxGauge" name="ID_PROGRESS_BAR">
                    <size>370,12</size>
                    <style>wxGA_HORIZONTAL|wxGA_SMOOTH </style>
                    <fg>#000000</fg>
                    <bg>#b31515</bg>
                    <value>0</value>
                    <range>100</range>
                </object>
            </object>
        </object>
    </object>
</resource>
)XRC";
// Registered without the literal's terminating zero.
extern const std::size_t kLayoutXrcSize = sizeof kLayoutXrc - 1;

// The layout creates its panel class by name only; this keeps the class in every program that
// registers the layout, although no code names it.
wxFORCE_LINK_MODULE(myXRCPanel)

    namespace {

  const char kDummyFile[] = "XRC_resource/dummy_file";
  const char kLogoFile[] = "XRC_resource/xrc_panel$logo.xpm";
  const char kLayoutFile[] = "XRC_resource/xrc_panel$._organ_gui.xrc";
  // kLayoutFile with the protocol in front: the store takes bare names, while wxXmlResource and
  // wxFileSystem take locations. Change the two together.
  const char kLayoutLocation[] = "memory:XRC_resource/xrc_panel$._organ_gui.xrc";

  // True once a call has stored both entries. The store reports an error for adding a name it
  // already holds and for removing one it lacks, so the removal has to run on exactly the calls
  // after the first.
  bool g_registered = false;

} // namespace

// The probe works because the store is static: AddFile succeeds with no handler installed, while
// OpenFile finds a memory: location only through one.
void RegisterLayoutResources() {
  // Find out whether the in-memory file system is installed by reading a file back through it.
  wxMemoryFSHandler::AddFile(kDummyFile, wxString("dummy one"));
  wxFileSystem fs;
  // The opened file reads the stored bytes in place, so it goes before the file is removed.
  const bool installed = std::unique_ptr<wxFSFile>(fs.OpenFile(wxString("memory:") + kDummyFile)) != nullptr;
  wxMemoryFSHandler::RemoveFile(kDummyFile);
  // wxFileSystem takes ownership of the handler, hence the bare new.
  if (!installed)
    wxFileSystem::AddHandler(new wxMemoryFSHandler);

  if (g_registered) {
    // Unload takes the same location Load was given. It goes first, so the resource object lets go
    // of the old layout before its entry disappears.
    wxXmlResource::Get()->Unload(kLayoutLocation);
    wxMemoryFSHandler::RemoveFile(kLogoFile);
    wxMemoryFSHandler::RemoveFile(kLayoutFile);
  }
  wxMemoryFSHandler::AddFile(kLogoFile, kLogoXpm, kLogoXpm_size);
  wxMemoryFSHandler::AddFile(kLayoutFile, kLayoutXrc, kLayoutXrcSize);
  // The layout entry has to be stored by now, as Load opens it immediately.
  wxXmlResource::Get()->Load(kLayoutLocation);
  g_registered = true;
}

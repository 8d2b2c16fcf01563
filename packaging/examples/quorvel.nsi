; An installer that runs quorvel.exe and chooses the engine's renderer from its result word.
;   makensis -DQUORVEL_EXE=path\to\quorvel.exe quorvel.nsi
; It writes its choice to $INSTDIR\engine.ini ([graphics] renderer, driver_update, word).
Unicode true
!include LogicLib.nsh

!ifndef QUORVEL_EXE
  !define QUORVEL_EXE "quorvel.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "example-setup.exe"
!endif

Name "Example engine"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Example engine"
RequestExecutionLevel admin

Var Word
Var Renderer
Var DriverUpdate

Section "Engine"
  SetOutPath "$INSTDIR"
  ; (the engine's own files go here)

  ; quorvel runs from the plug-ins folder, which the installer removes when it ends; its
  ; settings file appears beside it there. With one argument it writes no report.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=quorvel.exe" "${QUORVEL_EXE}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\quorvel.exe" /noreport' $Word
  SetOutPath "$INSTDIR"

  StrCpy $Renderer "default"
  StrCpy $DriverUpdate "0"
  ${If} ${Errors}
    ; quorvel did not start: keep the default.
    StrCpy $Word ""
  ${Else}
    ; A bit outside the word (an exception code such as 0xC0000005) means quorvel itself
    ; failed: keep the default. 0xF0CEC8C0 is every bit but 0x0F31373F.
    IntOp $0 $Word & 0xF0CEC8C0
    ${If} $0 = 0
      IntOp $1 $Word & 0x700     ; Vulkan supported
      IntOp $2 $Word & 0x7       ; OpenGL 4.5 supported
      IntOp $3 $Word & 0x200000  ; the Vulkan probe crashed or hung
      IntOp $4 $Word & 0x100000  ; the OpenGL probe crashed or hung
      IntOp $5 $Word & 0x301010  ; a newer or repaired driver could help
      ; A probe that crashed or hung had loaded a broken driver: the engine would load it too.
      ${If} $1 <> 0
      ${AndIf} $3 = 0
        StrCpy $Renderer "vulkan"
      ${ElseIf} $2 <> 0
      ${AndIf} $4 = 0
        StrCpy $Renderer "opengl"
      ${Else}
        StrCpy $Renderer "none"
      ${EndIf}
      ${If} $5 <> 0
        StrCpy $DriverUpdate "1"
        MessageBox MB_OK|MB_ICONINFORMATION "A newer graphics driver would let the engine use your graphics card." /SD IDOK
      ${EndIf}
    ${EndIf}
  ${EndIf}

  WriteINIStr "$INSTDIR\engine.ini" "graphics" "renderer" "$Renderer"
  WriteINIStr "$INSTDIR\engine.ini" "graphics" "driver_update" "$DriverUpdate"
  WriteINIStr "$INSTDIR\engine.ini" "graphics" "word" "$Word"
SectionEnd

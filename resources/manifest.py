"""The application manifest: administrator rights, Common Controls 6, Vista and 7."""

SHIPPED_SIZE = 1139  # the i686 build's manifest, byte for byte
SHIPPED_ARCH = "x86"

LINES = [
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
    '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">',
    '  <assemblyIdentity processorArchitecture="{arch}" version="1.0.0.0" type="win32" name="setup.exe"/>',
    '  <description>Starts the bundled setup engine.</description>',
    '  <dependency>',
    '    <dependentAssembly>',
    '      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
    '          publicKeyToken="6595b64144ccf1df" language="*" processorArchitecture="{arch}"/>',
    '    </dependentAssembly>',
    '  </dependency>',
    '  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">',
    '    <security>',
    '      <requestedPrivileges>',
    '        <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>',
    '      </requestedPrivileges>',
    '    </security>',
    '  </trustInfo>',
    '  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">',
    '    <application>',
    '      <!-- Windows Vista -->',
    '      <supportedOS Id="{{e2011457-1546-43c5-a5fe-008deee3d3f0}}"/>',
    '      <!-- Windows 7 -->',
    '      <supportedOS Id="{{35138b9a-5d96-4fbd-8e2d-a2440225f93a}}"/>',
    '    </application>',
    '  </compatibility>',
    '</assembly>',
]


def build(arch):
    """UTF-8 without a byte-order mark, every line ended by CR LF."""
    text = "".join(line.format(arch=arch) + "\r\n" for line in LINES)
    data = text.encode("utf-8")
    if arch == SHIPPED_ARCH and len(data) != SHIPPED_SIZE:
        raise SystemExit(f"manifest is {len(data)} bytes, not {SHIPPED_SIZE}")
    return data

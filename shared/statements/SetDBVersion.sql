update systemsettings set dbversion=1.62

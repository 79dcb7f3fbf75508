@"%~dp0mirune_standin.exe" agy %*
